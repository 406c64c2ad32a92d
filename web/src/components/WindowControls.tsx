import { windowApi } from '../api';
import { isDesktopHost } from '../bridge';
import { translate } from '../i18n';
import './WindowControls.css';

// The page's own title-bar buttons; the window has no system decorations.
export function WindowControls({ floating = false }: { floating?: boolean }) {
  if (!isDesktopHost()) return null;
  const ignore = () => undefined;
  const buttons: Array<[string, string, () => Promise<unknown>, string]> = [
    ['Minimize', '−', windowApi.minimize, 'minimize'],
    ['Maximize or restore', '□', windowApi.toggleMaximize, 'maximize'],
    ['Close', '×', windowApi.close, 'close'],
  ];
  return (
    <div className={floating ? 'crm-window-controls floating' : 'crm-window-controls'}>
      {buttons.map(([label, glyph, action, role]) => (
        <button
          key={label}
          type="button"
          className={`window-${role}`}
          title={translate(label)}
          aria-label={translate(label)}
          onClick={() => action().catch(ignore)}
        >
          {glyph}
        </button>
      ))}
    </div>
  );
}

// The top bar: the breadcrumb, the theme, the guide and shortcuts, signing
// out and the window controls. Dragging its empty part moves the window; a
// double click maximizes or restores it.
import type { MouseEvent } from 'react';
import { windowApi } from '../api';
import { AccountAvatar } from '../components/Brand';
import { Icon } from '../components/Icon';
import { ThemeSwitch } from '../components/ThemeSwitch';
import { WindowControls } from '../components/WindowControls';
import { translate } from '../i18n';
import type { Account } from '../records';
import './TopBar.css';

export function TopBar({
  account,
  shown,
  replayGuide,
  shortcuts,
  signOut,
}: {
  account: Account;
  // The current page's shown name.
  shown: string;
  replayGuide: () => void;
  shortcuts: () => void;
  signOut: () => void;
}) {
  const onBarPress = (event: MouseEvent<HTMLElement>) => {
    if (event.button !== 0 || event.target !== event.currentTarget) return;
    event.preventDefault();
    const call = event.detail === 2 ? windowApi.internalToggleMaximize : windowApi.startDragging;
    call().catch(() => undefined);
  };

  return (
    <header className="topbar" onMouseDown={onBarPress}>
      <div className="breadcrumb">
        <span>Workspace</span> / <strong>{translate(shown)}</strong>
      </div>
      <div className="toolbar">
        <ThemeSwitch />
        <button type="button" className="top-guide" title="Guide" onClick={replayGuide}>
          <Icon name="help" size={14} />
          <span>Guide</span>
        </button>
        <button type="button" className="top-shortcuts" title="Shortcuts" onClick={shortcuts}>
          <Icon name="keyboard" size={14} />
          <span>Shortcuts</span>
        </button>
        <AccountAvatar account={account} className="top-avatar" />
        <button type="button" className="top-signout" onClick={signOut}>
          {translate('Sign out')} ↗
        </button>
        <WindowControls />
      </div>
    </header>
  );
}

import { useEffect, useLayoutEffect, useState } from 'react';
import { translate } from '../i18n';
import { applyTheme, initialTheme, readStoredTheme, systemPrefersDark, themeChangeEvent, type Theme } from '../theme';
import './ThemeSwitch.css';

export function ThemeSwitch() {
  const [theme, setTheme] = useState<Theme>(() => initialTheme(readStoredTheme(), systemPrefersDark()));

  // Before the first paint: the screen is never drawn without its theme.
  useLayoutEffect(() => {
    applyTheme(theme);
  }, [theme]);

  useEffect(() => {
    const follow = (event: Event) => {
      const detail = (event as CustomEvent).detail;
      if (detail === 'light' || detail === 'dark') setTheme(detail);
    };
    window.addEventListener(themeChangeEvent, follow);
    return () => window.removeEventListener(themeChangeEvent, follow);
  }, []);

  const choose = (next: Theme) => {
    setTheme(next);
    window.dispatchEvent(new CustomEvent(themeChangeEvent, { detail: next }));
  };

  return (
    <div className="theme-switch" role="group" aria-label={translate('Appearance')}>
      <button type="button" aria-pressed={theme === 'light'} onClick={() => choose('light')}>
        {'☼ '}
        {translate('Light')}
      </button>
      <button type="button" aria-pressed={theme === 'dark'} onClick={() => choose('dark')}>
        {'☾ '}
        {translate('Dark')}
      </button>
    </div>
  );
}

// The light/dark preference: stored in local storage, applied to the root
// element's "data-theme", shared between switches through a window event, and
// passed on to the window, whose own pop-ups follow it.
import { windowApi } from './api';

export type Theme = 'light' | 'dark';

export const themeStorageKey = 'velmar.crm.sales.theme';
export const themeChangeEvent = 'velmar-theme-change';

// The stored choice when it is "light" or "dark"; otherwise the system's
// colour-scheme preference.
export function initialTheme(stored: string | null, systemPrefersDark: boolean): Theme {
  if (stored === 'light' || stored === 'dark') return stored;
  return systemPrefersDark ? 'dark' : 'light';
}

function storage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

export function readStoredTheme(): string | null {
  try {
    return storage()?.getItem(themeStorageKey) ?? null;
  } catch {
    return null;
  }
}

export function systemPrefersDark(): boolean {
  return typeof window.matchMedia === 'function' && window.matchMedia('(prefers-color-scheme: dark)').matches;
}

// The theme last passed on to the window. Every switch on screen applies the
// same theme, so the window is told once per change.
let windowTheme: Theme | null = null;

// Writes the theme to the root element, stores it and tells the window.
export function applyTheme(theme: Theme): void {
  document.documentElement.setAttribute('data-theme', theme);
  if (theme !== windowTheme) {
    windowTheme = theme;
    // Outside the desktop host there is no window to tell.
    windowApi.setTheme(theme).catch(() => {});
  }
  try {
    storage()?.setItem(themeStorageKey, theme);
  } catch {
    // Storage full or refused: the theme still applies for this session.
  }
}

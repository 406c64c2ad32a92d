import { act, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { setChannel } from './bridge';
import { ThemeSwitch } from './components/ThemeSwitch';
import { initialTheme, themeStorageKey } from './theme';

describe('initial theme', () => {
  it.each([
    ['light', false, 'light'],
    ['light', true, 'light'],
    ['dark', false, 'dark'],
    ['sepia', true, 'dark'],
    ['sepia', false, 'light'],
    ['Dark', false, 'light'],
    [null, true, 'dark'],
    [null, false, 'light'],
  ] as const)('stored %j, system prefers dark %j', (stored, prefersDark, theme) => {
    expect(initialTheme(stored, prefersDark)).toBe(theme);
  });
});

describe('ThemeSwitch', () => {
  afterEach(() => {
    setChannel(undefined);
    localStorage.clear();
    document.documentElement.removeAttribute('data-theme');
  });

  const pressed = (name: RegExp) =>
    screen.getAllByRole('button', { name }).map((button) => button.getAttribute('aria-pressed'));

  it('stores the first theme at once, and an ignored value is replaced', () => {
    localStorage.setItem(themeStorageKey, 'sepia');
    render(<ThemeSwitch />);
    // happy-dom reports no dark preference.
    expect(document.documentElement.getAttribute('data-theme')).toBe('light');
    expect(localStorage.getItem(themeStorageKey)).toBe('light');
  });

  it('keeps every switch on screen in step and stores the choice', () => {
    localStorage.setItem(themeStorageKey, 'light');
    render(
      <>
        <ThemeSwitch />
        <ThemeSwitch />
      </>,
    );
    act(() => screen.getAllByRole('button', { name: /Dark/ })[0].click());
    expect(pressed(/Dark/)).toEqual(['true', 'true']);
    expect(pressed(/Light/)).toEqual(['false', 'false']);
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark');
    expect(localStorage.getItem(themeStorageKey)).toBe('dark');
  });

  it('tells the window the theme at start and on every switch, once per change', () => {
    // The page has told the window "light" (whatever earlier tests left).
    localStorage.setItem(themeStorageKey, 'light');
    render(<ThemeSwitch />).unmount();

    const asked: unknown[] = [];
    setChannel({
      post: async (message) => {
        asked.push(message);
        return { ok: null };
      },
    });
    localStorage.setItem(themeStorageKey, 'dark');
    render(
      <>
        <ThemeSwitch />
        <ThemeSwitch />
      </>,
    );
    expect(asked).toEqual([{ cmd: 'plugin:window|set_theme', args: { value: 'dark' } }]);
    act(() => screen.getAllByRole('button', { name: /Light/ })[1].click());
    act(() => screen.getAllByRole('button', { name: /Light/ })[0].click());
    expect(asked).toEqual([
      { cmd: 'plugin:window|set_theme', args: { value: 'dark' } },
      { cmd: 'plugin:window|set_theme', args: { value: 'light' } },
    ]);
  });
});

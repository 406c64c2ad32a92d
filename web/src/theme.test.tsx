import { act, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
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
});

import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ThemeMode } from '../api/types';
import { APP_ICONS, applyTheme, resolveTheme, systemTheme } from './theme';
import { useResolvedTheme } from './useResolvedTheme';

// A controllable dark-scheme preference.
function fakeSystem(dark: boolean) {
  const listeners = new Set<() => void>();
  const state = { dark };
  vi.stubGlobal(
    'matchMedia',
    vi.fn((query: string) => ({
      get matches() {
        return query === '(prefers-color-scheme: dark)' && state.dark;
      },
      media: query,
      addEventListener: (_type: string, listener: () => void) => listeners.add(listener),
      removeEventListener: (_type: string, listener: () => void) => listeners.delete(listener),
    })),
  );
  return {
    listeners,
    set(next: boolean) {
      state.dark = next;
      listeners.forEach((listener) => listener());
    },
  };
}

beforeEach(() => {
  document.head.innerHTML = `<link rel="icon" type="image/png" href="${APP_ICONS.dark}">`;
  document.documentElement.removeAttribute('data-theme');
});

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('resolveTheme', () => {
  it.each<[ThemeMode, boolean, string]>([
    ['system', true, 'dark'],
    ['system', false, 'light'],
    ['dark', false, 'dark'],
    ['light', true, 'light'],
  ])('%s with a dark system %s is %s', (mode, dark, expected) => {
    fakeSystem(dark);
    expect(resolveTheme(mode)).toBe(expected);
  });

  it('is dark where media queries do not exist', () => {
    vi.stubGlobal('matchMedia', undefined);
    expect(systemTheme()).toBe('dark');
    expect(resolveTheme('system')).toBe('dark');
  });
});

describe('applyTheme', () => {
  it.each(['light', 'dark'] as const)(
    'sets %s on the root, its colour scheme and the page icon',
    (theme) => {
      applyTheme(theme);
      const root = document.documentElement;
      expect(root.getAttribute('data-theme')).toBe(theme);
      expect(root.style.colorScheme).toBe(theme);
      expect(document.querySelector('link[rel="icon"]')?.getAttribute('href')).toBe(
        APP_ICONS[theme],
      );
    },
  );

  it('has a distinct icon per theme', () => {
    expect(APP_ICONS.dark).not.toBe(APP_ICONS.light);
  });
});

describe('useResolvedTheme', () => {
  it('follows the system while the mode is "system", and stops when the mode changes', () => {
    const system = fakeSystem(true);
    const { result, rerender, unmount } = renderHook(({ mode }) => useResolvedTheme(mode), {
      initialProps: { mode: 'system' as ThemeMode },
    });
    expect(result.current).toBe('dark');
    expect(document.documentElement.dataset.theme).toBe('dark');

    act(() => system.set(false));
    expect(result.current).toBe('light');
    expect(document.documentElement.dataset.theme).toBe('light');

    rerender({ mode: 'dark' });
    expect(result.current).toBe('dark');
    expect(system.listeners.size).toBe(0);
    act(() => system.set(true));
    act(() => system.set(false));
    expect(result.current).toBe('dark');

    rerender({ mode: 'system' });
    expect(result.current).toBe('light');
    expect(system.listeners.size).toBe(1);
    unmount();
    expect(system.listeners.size).toBe(0);
  });
});

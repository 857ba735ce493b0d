import type { ResolvedTheme, ThemeMode } from '../api/types';
import darkIcon from '../../../shell/icons/dark.png';
import lightIcon from '../../../shell/icons/light.png';

/** The application icon of each theme; the page icon follows the theme in effect. */
export const APP_ICONS: Readonly<Record<ResolvedTheme, string>> = {
  dark: darkIcon,
  light: lightIcon,
};

export const darkSchemeQuery = '(prefers-color-scheme: dark)';

function mediaQueries(): boolean {
  return typeof window !== 'undefined' && typeof window.matchMedia === 'function';
}

/** Dark unless the system asks for light; dark too where media queries do not exist. */
export function systemTheme(): ResolvedTheme {
  if (!mediaQueries()) return 'dark';
  return window.matchMedia(darkSchemeQuery).matches ? 'dark' : 'light';
}

export function resolveTheme(mode: ThemeMode): ResolvedTheme {
  return mode === 'system' ? systemTheme() : mode;
}

export function applyTheme(theme: ResolvedTheme): void {
  if (typeof document === 'undefined') return;
  const root = document.documentElement;
  root.setAttribute('data-theme', theme);
  root.style.colorScheme = theme;
  const icon = document.querySelector<HTMLLinkElement>('link[rel="icon"]');
  if (icon) icon.href = APP_ICONS[theme];
}

/** Follows the system's dark-scheme preference; answers the function that stops following. */
export function watchSystemTheme(onChange: (theme: ResolvedTheme) => void): () => void {
  if (!mediaQueries()) return () => {};
  const query = window.matchMedia(darkSchemeQuery);
  const listener = () => onChange(systemTheme());
  query.addEventListener('change', listener);
  return () => query.removeEventListener('change', listener);
}

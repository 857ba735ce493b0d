import { useLayoutEffect, useState } from 'react';
import type { ResolvedTheme, ThemeMode } from '../api/types';
import { applyTheme, resolveTheme, watchSystemTheme } from './theme';

/**
 * The theme in effect for `mode`, applied to the page before the render that changed it is
 * painted; follows the system while "system".
 */
export function useResolvedTheme(mode: ThemeMode): ResolvedTheme {
  const [theme, setTheme] = useState<ResolvedTheme>(() => resolveTheme(mode));

  useLayoutEffect(() => {
    const update = (next: ResolvedTheme) => {
      setTheme(next);
      applyTheme(next);
    };
    update(resolveTheme(mode));
    if (mode !== 'system') return undefined;
    return watchSystemTheme(update);
  }, [mode]);

  return theme;
}

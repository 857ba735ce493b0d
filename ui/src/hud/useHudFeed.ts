import { useEffect, useState } from 'react';
import { api, bootThemeMode, logFailure, subscribe, type Unsubscribe } from '../api';
import type { HudState, ThemeMode } from '../api/types';
import { markHudPage, unmarkHudPage } from '../route';
import { initialHud } from './hudModel';

/**
 * The HUD state and theme mode: events as they come, and the shell's current view once both
 * listeners are in place. An event seen first wins over the older answer, part by part.
 *
 * The state is null from the moment the window is hidden until a state to be shown arrives: a
 * hidden window keeps its page, and the page's last drawing would otherwise be what the window
 * opens on, before the state that shows it again has been drawn.
 */
export function useHudFeed(): { hud: HudState | null; themeMode: ThemeMode } {
  const [hud, setHud] = useState<HudState | null>(initialHud);
  const [themeMode, setThemeMode] = useState<ThemeMode>(bootThemeMode);

  useEffect(() => {
    markHudPage(document);
    let gone = false;
    let hudSeen = false;
    let themeSeen = false;
    const unsubscribes: Unsubscribe[] = [];
    const keep = (unsubscribe: Unsubscribe) =>
      gone ? unsubscribe() : unsubscribes.push(unsubscribe);

    const listeners = [
      subscribe('kestrival:hud', (payload) => {
        if (gone) return;
        hudSeen = true;
        setHud((drawn) => (drawn === null && !payload.visible ? null : payload));
      }),
      subscribe('kestrival:theme', (payload) => {
        if (gone) return;
        themeSeen = true;
        setThemeMode(payload);
      }),
    ];
    listeners.forEach((listener) =>
      listener.then(keep, (error: unknown) => logFailure('listen', error)),
    );

    void Promise.allSettled(listeners).then(async () => {
      if (gone) return;
      try {
        const [current, mode] = await api.getHudView();
        if (gone) return;
        if (!hudSeen) setHud(current);
        if (!themeSeen) setThemeMode(mode);
      } catch (error) {
        // Without an answer the view waits for the next event.
        logFailure('get_hud_view', error);
      }
    });

    const putAway = () => {
      if (document.visibilityState === 'hidden') setHud(null);
    };
    document.addEventListener('visibilitychange', putAway);

    return () => {
      gone = true;
      document.removeEventListener('visibilitychange', putAway);
      unmarkHudPage(document);
      unsubscribes.forEach((unsubscribe) => unsubscribe());
    };
  }, []);

  return { hud, themeMode };
}

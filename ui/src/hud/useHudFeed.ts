import { useEffect, useState } from 'react';
import { api, logFailure, subscribe, type Unsubscribe } from '../api';
import type { HudState, ThemeMode } from '../api/types';
import { markHudPage, unmarkHudPage } from '../route';
import { initialHud } from './hudModel';

/**
 * The HUD state and theme mode: events as they come, and the shell's current view once both
 * listeners are in place. An event seen first wins over the older answer, part by part.
 */
export function useHudFeed(): { hud: HudState; themeMode: ThemeMode } {
  const [hud, setHud] = useState<HudState>(initialHud);
  const [themeMode, setThemeMode] = useState<ThemeMode>('system');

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
        setHud(payload);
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

    return () => {
      gone = true;
      unmarkHudPage(document);
      unsubscribes.forEach((unsubscribe) => unsubscribe());
    };
  }, []);

  return { hud, themeMode };
}

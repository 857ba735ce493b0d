import { useCallback, useEffect, useState } from 'react';
import { api, bootThemeMode, logFailure, subscribe, type Unsubscribe } from '../api';
import type { HudState, ThemeMode } from '../api/types';
import { markHudPage, unmarkHudPage } from '../route';
import {
  accept,
  framePainted,
  initialDrawing,
  nothingDrawn,
  sameLook,
  type HudDrawing,
} from './hudDrawing';
import { initialHud } from './hudModel';

/** The shown state as it changes within one look: the levels and the timer, drawn in place. */
export interface LiveHud {
  current(): HudState | null;
  subscribe(listener: (hud: HudState) => void): () => void;
}

export interface HudFeed {
  /** The shown state as of its look's last change; null while the window is away. */
  hud: HudState | null;
  themeMode: ThemeMode;
  live: LiveHud;
  /** A frame has been painted with `hud`'s look. */
  framePainted: () => void;
}

/** One feed per page: the drawing and the listeners of the parts drawn in place. */
function createFeed(setLook: (hud: HudState | null) => void) {
  let drawing: HudDrawing = initialDrawing(initialHud);
  const listeners = new Set<(hud: HudState) => void>();
  const update = (next: HudDrawing) => {
    const before = drawing.shown;
    drawing = next;
    const shown = next.shown;
    if (shown === before) return;
    // Ten states a second while recording: those that keep the look reach only the levels and
    // the timer, not a render of the capsule.
    if (shown === null || before === null || !sameLook(before, shown)) setLook(shown);
    else listeners.forEach((listener) => listener(shown));
  };
  const live: LiveHud = {
    current: () => drawing.shown,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
  return {
    live,
    take: (state: HudState) => update(accept(drawing, state)),
    painted: () => update(framePainted(drawing)),
    clear: () => update(nothingDrawn),
  };
}

/**
 * The HUD state and theme mode: events as they come, and the shell's current view once both
 * listeners are in place. An event seen first wins over the older answer, part by part.
 *
 * The state is null from the moment the window is hidden until a state to be shown arrives: a
 * hidden window keeps its page, and the page's last drawing would otherwise be what the window
 * opens on, before the state that shows it again has been drawn.
 */
export function useHudFeed(): HudFeed {
  const [hud, setHud] = useState<HudState | null>(initialHud);
  const [themeMode, setThemeMode] = useState<ThemeMode>(bootThemeMode);
  const [feed] = useState(() => createFeed(setHud));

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
        feed.take(payload);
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
        if (!hudSeen) feed.take(current);
        if (!themeSeen) setThemeMode(mode);
      } catch (error) {
        // Without an answer the view waits for the next event.
        logFailure('get_hud_view', error);
      }
    });

    const putAway = () => {
      if (document.visibilityState === 'hidden') feed.clear();
    };
    document.addEventListener('visibilitychange', putAway);

    return () => {
      gone = true;
      document.removeEventListener('visibilitychange', putAway);
      unmarkHudPage(document);
      unsubscribes.forEach((unsubscribe) => unsubscribe());
    };
  }, [feed]);

  const painted = useCallback(() => feed.painted(), [feed]);
  return { hud, themeMode, live: feed.live, framePainted: painted };
}

// The shell shows the HUD window only once its page has drawn the state it is shown for (a web
// view shown before then opens on an empty box, or on the last recording's end), and hides it
// only once the last state has been seen for its time. So the page tells it each look it has
// drawn: once a render has been painted (the second animation frame runs after the first one
// was painted; a hidden page runs none), the phase and mode of that frame, once per look, and
// again after the page was hidden. Only then may a look waiting behind it be drawn.
import { useEffect, useRef, useState } from 'react';
import { api, logFailure } from '../api';
import type { HudState } from '../api/types';

export function useDrawnReport(hud: HudState | null, framePainted: () => void) {
  const reported = useRef<string | null>(null);
  const [showing, setShowing] = useState(0);

  useEffect(() => {
    const shownAgain = () => {
      if (document.visibilityState !== 'visible') return;
      reported.current = null;
      setShowing((n) => n + 1);
    };
    document.addEventListener('visibilitychange', shownAgain);
    return () => document.removeEventListener('visibilitychange', shownAgain);
  }, []);

  useEffect(() => {
    if (hud === null) return undefined;
    let frame = requestAnimationFrame(() => {
      frame = requestAnimationFrame(() => {
        const drawn = { phase: hud.phase, mode: hud.mode };
        const key = `${drawn.phase}/${drawn.mode}`;
        // A frame ran, so it was painted: a page that is shown may run it before it hears so.
        if (reported.current !== key) {
          reported.current = key;
          api.reportDrawn(drawn).catch((error: unknown) => logFailure('painted', error));
        }
        framePainted();
      });
    });
    return () => cancelAnimationFrame(frame);
  }, [hud, showing, framePainted]);
}

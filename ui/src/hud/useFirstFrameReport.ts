// The shell holds the HUD window's first show until the page has drawn: a web view shown before
// its first frame is an empty box. The report goes once the view has rendered and a frame has
// been drawn with it: the second animation frame runs after the first one was painted.
import { useEffect } from 'react';
import { api, logFailure } from '../api';

export function useFirstFrameReport() {
  useEffect(() => {
    let frame = requestAnimationFrame(() => {
      frame = requestAnimationFrame(() => {
        api.reportFirstFrame().catch((error: unknown) => logFailure('painted', error));
      });
    });
    return () => cancelAnimationFrame(frame);
  }, []);
}

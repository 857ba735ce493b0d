// Refreshes the snapshot once a second while polling is on and the document is visible. The
// refresh reports its own failure (the frame's note over stale figures).
import { useEffect } from 'react';
import { useLatest } from '../app/hooks';

export function useDiagnosticsPolling(enabled: boolean, refresh: () => Promise<void>) {
  const refreshRef = useLatest(refresh);

  useEffect(() => {
    if (!enabled) return;
    let timer: ReturnType<typeof setInterval> | undefined;
    const tick = () => {
      if (document.visibilityState === 'visible') void refreshRef.current();
    };
    const start = () => {
      if (timer === undefined) timer = setInterval(tick, 1000);
    };
    const stop = () => {
      clearInterval(timer);
      timer = undefined;
    };
    const onVisibility = () => {
      if (document.visibilityState === 'visible') {
        tick();
        start();
      } else stop();
    };
    if (document.visibilityState === 'visible') start();
    document.addEventListener('visibilitychange', onVisibility);
    return () => {
      stop();
      document.removeEventListener('visibilitychange', onVisibility);
    };
  }, [enabled, refreshRef]);
}

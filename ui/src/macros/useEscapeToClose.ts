// Escape with no modifier, anywhere in the window, closes the open editor. A running key
// capture takes its own Escape first (it stops the capture, not the editor).
import { useEffect } from 'react';
import { useLatest } from '../app/hooks';

export function useEscapeToClose(open: boolean, close: () => void) {
  const latest = useLatest(close);
  useEffect(() => {
    if (!open) return undefined;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || event.defaultPrevented) return;
      if (event.metaKey || event.ctrlKey || event.altKey || event.shiftKey) return;
      latest.current();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [open, latest]);
}

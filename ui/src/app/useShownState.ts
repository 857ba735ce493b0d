// State that only a shown window draws: while the page is hidden, new values wait (the latest
// replacing the one before), and the latest is taken the moment the page is shown again. A
// recording's 25 HUD states a second then cost a hidden window no render at all.
import { useCallback, useEffect, useRef, useState } from 'react';

const hidden = () => document.visibilityState === 'hidden';

export function useShownState<T>(initial: T): [T, (next: T) => void] {
  const [value, setValue] = useState(initial);
  const waiting = useRef<{ value: T } | null>(null);

  const set = useCallback((next: T) => {
    if (hidden()) waiting.current = { value: next };
    else setValue(next);
  }, []);

  useEffect(() => {
    const onVisibility = () => {
      if (hidden() || !waiting.current) return;
      setValue(waiting.current.value);
      waiting.current = null;
    };
    document.addEventListener('visibilitychange', onVisibility);
    return () => document.removeEventListener('visibilitychange', onVisibility);
  }, []);

  return [value, set];
}

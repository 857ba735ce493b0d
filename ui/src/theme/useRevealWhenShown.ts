// Scrolls an element into view (as little as needed) when it starts to be shown while its view
// is open, so that a row the user's action brings up is in the window; an element that is already
// there when the view opens stays where the page puts it.
import { useLayoutEffect, useRef } from 'react';

export function useRevealWhenShown<T extends HTMLElement>(shown: boolean) {
  const ref = useRef<T>(null);
  const wasShown = useRef(shown);
  useLayoutEffect(() => {
    if (shown && !wasShown.current) ref.current?.scrollIntoView({ block: 'nearest' });
    wasShown.current = shown;
  }, [shown]);
  return ref;
}

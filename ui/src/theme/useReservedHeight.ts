// Keeps an element at least as tall as it last was while `reserve` holds, so that content which
// shrinks for a while (and grows back later) does not move what lies below it.
import { useLayoutEffect, useRef } from 'react';

export function useReservedHeight<T extends HTMLElement>(reserve: boolean) {
  const ref = useRef<T>(null);
  // The height of the last layout before the reserve began.
  const last = useRef<number | null>(null);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return undefined;
    if (reserve) {
      // Set before the first paint of the shrunk content, so it is never drawn short.
      if (last.current != null) el.style.minHeight = `${last.current}px`;
      return () => void (el.style.minHeight = '');
    }
    const measure = () => void (last.current = el.getBoundingClientRect().height);
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, [reserve]);
  return ref;
}

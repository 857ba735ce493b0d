// Small hooks the frame's state hooks share.
import { useEffect, useLayoutEffect, useRef } from 'react';
import { subscribe, type EventName, type EventPayloads, type Unsubscribe } from '../api';

/**
 * A ref that holds the value of the latest committed render, for callbacks that must stay
 * stable. It is set as the render commits, before any effect or event of that render runs.
 */
export function useLatest<T>(value: T) {
  const ref = useRef(value);
  useLayoutEffect(() => {
    ref.current = value;
  });
  return ref;
}

/**
 * Follows a shell event while `enabled`, calling the latest handler. Payloads that arrive after
 * the end (or before a late registration answers) are dropped.
 */
export function useShellEvent<E extends EventName>(
  event: E,
  handler: (payload: EventPayloads[E]) => void,
  enabled = true,
) {
  const latest = useLatest(handler);
  useEffect(() => {
    if (!enabled) return undefined;
    let gone = false;
    let stop: Unsubscribe | null = null;
    void subscribe(event, (payload) => !gone && latest.current(payload)).then((s) =>
      gone ? s() : (stop = s),
    );
    return () => {
      gone = true;
      stop?.();
    };
  }, [event, enabled, latest]);
}

// Small hooks the frame's state hooks share.
import { useEffect, useRef } from 'react';
import { subscribe, type EventName, type EventPayloads, type Unsubscribe } from '../api';

/** A ref that always holds the value of the latest render, for callbacks that must stay stable. */
export function useLatest<T>(value: T) {
  const ref = useRef(value);
  ref.current = value;
  return ref;
}

/**
 * Follows a shell event while `enabled`, calling the latest handler. Payloads that arrive after
 * the end (or before a late registration answers) are dropped.
 */
export function useShellEvent<E extends EventName>(event: E, handler: (payload: EventPayloads[E]) => void, enabled = true) {
  const latest = useLatest(handler);
  useEffect(() => {
    if (!enabled) return undefined;
    let gone = false;
    let stop: Unsubscribe | null = null;
    void subscribe(event, (payload) => !gone && latest.current(payload)).then((s) => (gone ? s() : (stop = s)));
    return () => {
      gone = true;
      stop?.();
    };
  }, [event, enabled, latest]);
}

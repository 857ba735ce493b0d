// The live HUD state of the main window, kept outside React's state: a recording sends 25 states
// a second, and only the parts that draw them (the live badge, the voice cards, the stage's light
// read per animation frame) follow each one. Everything else reads a derived value (the phase)
// that changes a few times per recording. While the page is hidden, new states wait (the latest
// replacing the one before) and the latest is published the moment the page is shown again.
import { useSyncExternalStore } from 'react';
import type { HudState } from '../api/types';

export interface LiveHud {
  /** The state drawn now: the last one published while the page was shown. */
  get(): HudState | null;
  subscribe(listener: () => void): () => void;
  /** A new state from the shell; it waits while the page is hidden. */
  set(next: HudState | null): void;
  /** The page was shown: publishes the state that waited, if any. */
  shown(): void;
}

export function createLiveHud(hidden: () => boolean): LiveHud {
  let current: HudState | null = null;
  let waiting: { value: HudState | null } | null = null;
  const listeners = new Set<() => void>();
  const publish = (next: HudState | null) => {
    if (next === current) return;
    current = next;
    for (const listener of [...listeners]) listener();
  };
  return {
    get: () => current,
    subscribe(listener) {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
    set(next) {
      if (hidden()) {
        waiting = { value: next };
        return;
      }
      waiting = null;
      publish(next);
    },
    shown() {
      if (hidden() || !waiting) return;
      const next = waiting.value;
      waiting = null;
      publish(next);
    },
  };
}

/** The live state, or `fallback` (the snapshot's copy) while none was published. */
export function liveOr(store: LiveHud, fallback: HudState | null): HudState | null {
  return store.get() ?? fallback;
}

/**
 * A value derived from the live state: the component renders again only when the value changes,
 * so a selection of the phase costs nothing per level. A selection must answer a primitive or a
 * reference the state already holds.
 */
export function useLiveHud<T>(
  store: LiveHud,
  fallback: HudState | null,
  select: (hud: HudState | null) => T,
): T {
  const read = () => select(liveOr(store, fallback));
  return useSyncExternalStore(store.subscribe, read, read);
}

// The frame's copy of the shell's state: the snapshot and the live HUD, from the first load, the
// snapshot and HUD events, every window focus, and every answer that carries a snapshot.
import { useCallback, useEffect, useRef, useState } from 'react';
import { api } from '../api';
import { earlySnapshot } from '../api/earlySnapshot';
import type { AppSnapshot } from '../api/types';
import { errorText } from './errorText';
import { useShellEvent } from './hooks';
import { createLiveHud, type LiveHud } from './liveHud';

export interface SnapshotFeed {
  snapshot: AppSnapshot | null;
  /** The same store for the window's life; a HUD event renders only the parts that read it. */
  liveHud: LiveHud;
  /** Shown on the boot screen, while no snapshot is held. */
  bootError: string | null;
  /**
   * Why the last refresh failed while a snapshot is held, so the frame can say that what it shows
   * is stale; cleared by the next snapshot, from whichever source.
   */
  refreshError: string | null;
  /** Replaces the snapshot with an answer of the shell. */
  accept: (next: AppSnapshot) => void;
  /**
   * Asks with `request` and holds its snapshot, unless a snapshot event came while the answer was
   * on its way: that event may show a later state (a connection that completed meanwhile), and
   * the shell sends an event after every change an answer could show. Rejects as `request` does.
   */
  acceptAnswer: (request: () => Promise<AppSnapshot>) => Promise<void>;
  /**
   * Asks the shell again, as acceptAnswer does. It never rejects: a failure becomes the refresh
   * error, or before the first snapshot the bare boot error.
   */
  refresh: () => Promise<void>;
  /** The boot screen's retry: clears the error and loads as at start. */
  retry: () => void;
}

export function useSnapshotFeed(): SnapshotFeed {
  const { snapshot, refreshError, setRefreshError, held, hold } = useHeldSnapshot();
  const [liveHud] = useState(() => {
    const live = createLiveHud(() => document.visibilityState === 'hidden');
    const early = earlySnapshot.answered();
    if (early) live.set(early.hud);
    return live;
  });
  const [bootError, setBootError] = useState<string | null>(null);
  const mounted = useRef(true);
  // A snapshot event that arrives while the first load is pending wins over its late answer.
  const eventSeen = useRef(false);
  // Snapshot events so far: an answer asked for before the latest one is not held.
  const events = useRef(0);

  const accept = useCallback(
    (next: AppSnapshot) => {
      if (mounted.current) hold(next);
    },
    [hold],
  );

  const acceptAnswer = useCallback(
    async (request: () => Promise<AppSnapshot>) => {
      const before = events.current;
      const next = await request();
      if (events.current === before) accept(next);
    },
    [accept],
  );

  const refresh = useCallback(async () => {
    try {
      await acceptAnswer(api.getSnapshot);
    } catch (error) {
      if (!mounted.current) return;
      if (held.current) setRefreshError(errorText(error));
      else setBootError(errorText(error));
    }
  }, [acceptAnswer, held, setRefreshError]);

  const boot = useCallback(() => {
    // The early answer, still on its way, shows until this one or an event comes.
    earlySnapshot.pending()?.then(
      (next) => {
        if (!mounted.current || held.current || eventSeen.current) return;
        hold(next);
        liveHud.set(next.hud);
      },
      () => {},
    );
    api.getSnapshot().then(
      (next) => {
        if (!mounted.current) return;
        setBootError(null);
        if (eventSeen.current) return;
        hold(next);
        liveHud.set(next.hud);
      },
      (error) => mounted.current && setBootError(`无法连接客户端后台服务：${errorText(error)}`),
    );
  }, [hold, held, liveHud]);

  const retry = useCallback(() => {
    setBootError(null);
    boot();
  }, [boot]);

  useShellEvent('kestrival:snapshot', (next) => {
    eventSeen.current = true;
    events.current += 1;
    hold(next);
    liveHud.set(next.hud);
    setBootError(null);
  });
  useShellEvent('kestrival:hud', liveHud.set);

  useEffect(() => {
    mounted.current = true;
    boot();
    const onFocus = () => void refresh();
    window.addEventListener('focus', onFocus);
    document.addEventListener('visibilitychange', liveHud.shown);
    return () => {
      mounted.current = false;
      window.removeEventListener('focus', onFocus);
      document.removeEventListener('visibilitychange', liveHud.shown);
    };
  }, [boot, refresh, liveHud]);

  return { snapshot, liveHud, bootError, refreshError, accept, acceptAnswer, refresh, retry };
}

/** The snapshot held, and why the last refresh failed; holding a snapshot clears the failure. */
function useHeldSnapshot() {
  // The page's early answer, when it came before this first render, skips the start screen.
  const [snapshot, setSnapshot] = useState<AppSnapshot | null>(earlySnapshot.answered);
  const [refreshError, setRefreshError] = useState<string | null>(null);
  // Whether a snapshot was ever held: a failed refresh before that is a boot error.
  const held = useRef(snapshot !== null);
  const hold = useCallback((next: AppSnapshot) => {
    held.current = true;
    setSnapshot(next);
    setRefreshError(null);
  }, []);
  return { snapshot, refreshError, setRefreshError, held, hold };
}

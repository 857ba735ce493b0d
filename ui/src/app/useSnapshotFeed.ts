// The frame's copy of the shell's state: the snapshot and the live HUD, from the first load, the
// snapshot and HUD events, every window focus, and every answer that carries a snapshot.
import { useCallback, useEffect, useRef, useState } from 'react';
import { api } from '../api';
import type { AppSnapshot, HudState } from '../api/types';
import { errorText } from './errorText';
import { useShellEvent } from './hooks';

export interface SnapshotFeed {
  snapshot: AppSnapshot | null;
  liveHud: HudState | null;
  /** Shown on the boot screen only, while no snapshot is held. */
  bootError: string | null;
  /** Replaces the snapshot with an answer of the shell. */
  accept: (next: AppSnapshot) => void;
  /** Asks the shell again; a failure becomes the bare boot error. */
  refresh: () => Promise<void>;
  /** The boot screen's retry: clears the error and loads as at start. */
  retry: () => void;
}

export function useSnapshotFeed(): SnapshotFeed {
  const [snapshot, setSnapshot] = useState<AppSnapshot | null>(null);
  const [liveHud, setLiveHud] = useState<HudState | null>(null);
  const [bootError, setBootError] = useState<string | null>(null);
  const mounted = useRef(true);
  // A snapshot event that arrives while the first load is pending wins over its late answer.
  const eventSeen = useRef(false);

  const accept = useCallback((next: AppSnapshot) => {
    if (mounted.current) setSnapshot(next);
  }, []);

  const refresh = useCallback(async () => {
    try {
      accept(await api.getSnapshot());
    } catch (error) {
      if (mounted.current) setBootError(errorText(error));
    }
  }, [accept]);

  const boot = useCallback(() => {
    api.getSnapshot().then(
      (next) => {
        if (!mounted.current) return;
        setBootError(null);
        if (eventSeen.current) return;
        setSnapshot(next);
        setLiveHud(next.hud);
      },
      (error) => mounted.current && setBootError(`无法连接客户端后台服务：${errorText(error)}`),
    );
  }, []);

  const retry = useCallback(() => {
    setBootError(null);
    boot();
  }, [boot]);

  useShellEvent('kestrival:snapshot', (next) => {
    eventSeen.current = true;
    setSnapshot(next);
    setLiveHud(next.hud);
    setBootError(null);
  });
  useShellEvent('kestrival:hud', setLiveHud);

  useEffect(() => {
    mounted.current = true;
    boot();
    const onFocus = () => void refresh();
    window.addEventListener('focus', onFocus);
    return () => {
      mounted.current = false;
      window.removeEventListener('focus', onFocus);
    };
  }, [boot, refresh]);

  return { snapshot, liveHud, bootError, accept, refresh, retry };
}

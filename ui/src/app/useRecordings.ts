// The recordings list, held in debug mode only: loaded when debug mode turns on and on every
// change event; each load takes a number and only the newest load's answer counts.
import { useCallback, useEffect, useRef, useState } from 'react';
import { api, logFailure } from '../api';
import type { RecordingItem } from '../api/types';
import { useShellEvent } from './hooks';

export interface Recordings {
  recordings: RecordingItem[];
  /** Loads the list again; failures keep the old list. */
  reload: () => Promise<void>;
}

export function useRecordings(debugMode: boolean): Recordings {
  const [recordings, setRecordings] = useState<RecordingItem[]>([]);
  const seq = useRef(0);
  const on = useRef(false);

  const reload = useCallback(() => {
    const mine = ++seq.current;
    return api.listRecordings().then(
      (list) => {
        if (on.current && mine === seq.current && Array.isArray(list)) setRecordings(list);
      },
      (error: unknown) => {
        // A failed load keeps the old list.
        logFailure('list_recordings', error);
      },
    );
  }, []);

  useEffect(() => {
    on.current = debugMode;
    if (!debugMode) return undefined;
    void reload();
    return () => {
      // Answers still in flight are dropped, and the list goes with debug mode.
      on.current = false;
      seq.current += 1;
      setRecordings([]);
    };
  }, [debugMode, reload]);

  useShellEvent('kestrival:recordings-changed', () => void reload(), debugMode);

  return { recordings, reload };
}

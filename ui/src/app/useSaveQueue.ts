// The frame's save queue (saveQueue.ts) with its saving flag: answers replace the snapshot.
import { useMemo, useState } from 'react';
import { api } from '../api';
import type { AppConfigPatch, AppSnapshot } from '../api/types';
import type { Tone } from './frameModel';
import { createSaveQueue, type SaveFn } from './saveQueue';

export function useSaveQueue(
  accept: (next: AppSnapshot) => void,
  notify: (tone: Tone, text: string) => void,
): { save: SaveFn; saving: boolean } {
  const [saving, setSaving] = useState(false);
  const save = useMemo(
    () =>
      createSaveQueue({
        send: (patch: AppConfigPatch) => api.patchConfig(patch),
        onSnapshot: accept,
        onSavingChange: setSaving,
        onToast: notify,
      }),
    [accept, notify],
  );
  return { save, saving };
}

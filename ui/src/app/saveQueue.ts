// Every configuration change of the main window goes through one queue: patches reach the shell
// one after another in the order they were made, and each answer replaces the whole snapshot.
import type { AppConfig, AppConfigPatch, AppSnapshot } from '../api/types';
import { errorText } from './errorText';

export interface SaveQueueHooks {
  send: (patch: AppConfigPatch) => Promise<AppSnapshot>;
  onSnapshot: (snapshot: AppSnapshot) => void;
  onSavingChange: (saving: boolean) => void;
  onToast: (tone: 'ok' | 'warm', text: string) => void;
}

/**
 * A patch, or a builder of one that runs when the patch is sent: it gets the configuration of the
 * latest answer of saves queued before it while they were under way, or nothing when there was
 * none, so a change that depends on the whole list (the macros) keeps the changes queued ahead of it.
 */
export type PatchSource = AppConfigPatch | ((latest: AppConfig | undefined) => AppConfigPatch);

export type SaveFn = (
  patch: PatchSource,
  successText?: string,
  onSuccess?: () => void,
) => Promise<void>;

/** Answers the save function; it never rejects, so one failure does not stop the chain. */
export function createSaveQueue(hooks: SaveQueueHooks): SaveFn {
  let chain: Promise<void> = Promise.resolve();
  let queued = 0;
  // The configuration of the latest answer while saves follow one another; a save queued with
  // nothing under way starts from what its caller saw.
  let latest: AppConfig | undefined;
  return (patch, successText, onSuccess) => {
    if (queued === 0) latest = undefined;
    queued += 1;
    hooks.onSavingChange(true);
    const run = async () => {
      try {
        const next = await hooks.send(typeof patch === 'function' ? patch(latest) : patch);
        latest = next.config;
        hooks.onSnapshot(next);
        onSuccess?.();
        if (successText) hooks.onToast('ok', successText);
      } catch (error) {
        hooks.onToast('warm', `保存失败：${errorText(error)}`);
      } finally {
        queued -= 1;
        if (queued === 0) hooks.onSavingChange(false);
      }
    };
    chain = chain.then(run);
    return chain;
  };
}

/**
 * A draft is cleared after its save only when it is still the one that was saved: an edit made
 * while the save was under way stays.
 */
export function clearIfUnchanged<T>(current: T, saved: T, empty: T): T {
  return current === saved ? empty : current;
}

// The panel's saves through the frame's queue. Every save settles: a refused one was already
// shown by the frame ("保存失败：…"). A list change applies to the list as it is when its save is
// sent, so quick changes queued one behind the other all stay.
import type { AppConfigPatch, VoiceMacro } from '../api/types';
import type { PatchSource } from '../app/saveQueue';

export type SaveConfig = (patch: PatchSource, successText?: string) => Promise<unknown>;

export function macroSaves(shown: VoiceMacro[], onSaveConfig: SaveConfig) {
  const persist = (patch: PatchSource, successText?: string) =>
    onSaveConfig(patch, successText).catch(() => {});
  const saveList = (edit: (list: VoiceMacro[]) => VoiceMacro[], successText?: string) =>
    persist(
      (latest): AppConfigPatch => ({ voice_macros: edit(latest?.voice_macros ?? shown) }),
      successText,
    );
  return { persist, saveList };
}

export type MacroSaves = ReturnType<typeof macroSaves>;

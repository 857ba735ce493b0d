// The debug overrides draft: what its fields show, whether it differs, and the patch it saves.
import type { AppConfig, AppConfigPatch } from '../../api/types';

export type OverridesDraft = Partial<Pick<AppConfig, 'ble_address' | 'recordings_dir'>>;

export function shownOverrides(config: AppConfig, draft: OverridesDraft) {
  return {
    ble_address: ('ble_address' in draft ? draft.ble_address : config.ble_address) ?? '',
    recordings_dir: draft.recordings_dir ?? config.recordings_dir,
  };
}

export function overridesDirty(config: AppConfig, draft: OverridesDraft): boolean {
  const shown = shownOverrides(config, draft);
  return (
    shown.ble_address !== (config.ble_address ?? '') ||
    shown.recordings_dir !== config.recordings_dir
  );
}

/** The top-level patch of a draft: a blank address means automatic discovery (null). */
export function overridesPatch(config: AppConfig, draft: OverridesDraft): AppConfigPatch {
  const shown = shownOverrides(config, draft);
  const address = shown.ble_address.trim();
  return { ble_address: address === '' ? null : address, recordings_dir: shown.recordings_dir };
}

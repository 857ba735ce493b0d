// The recognition settings' two drafts (the local model's parameters and the cloud endpoint):
// edits, whether each differs from the stored configuration, and their saves. A draft edited
// again while its save ran stays.
import type { AppSnapshot } from '../../api/types';
import type { FrameActions } from '../../app/frameActions';
import { isDirty, type Drafts } from '../../app/frameModel';
import type { DraftUpdater } from '../../app/frameState';
import { clearIfUnchanged } from '../../app/saveQueue';
import { normalizeLocal } from './voiceModel';

export function useAsrDrafts(
  snap: AppSnapshot,
  drafts: Drafts,
  onDraft: DraftUpdater,
  save: FrameActions['save'],
) {
  const stored = snap.config.asr;
  const saveDraft = <K extends 'local' | 'cloud'>(kind: K, text: string) => {
    const saved = drafts[kind];
    void save({ asr: kind === 'local' ? normalizeLocal(drafts.local) : saved }, text, () =>
      onDraft(kind, (d) => clearIfUnchanged(d, saved, {})),
    );
  };
  return {
    localDirty: isDirty(normalizeLocal(drafts.local), stored),
    cloudDirty: isDirty(drafts.cloud, stored),
    editLocal: (patch: Drafts['local']) => onDraft('local', (d) => ({ ...d, ...patch })),
    editCloud: (patch: Drafts['cloud']) => onDraft('cloud', (d) => ({ ...d, ...patch })),
    saveLocal: () => saveDraft('local', '本地模型参数已保存'),
    saveCloud: () => saveDraft('cloud', '云端接口配置已保存'),
  };
}

export type AsrDrafts = ReturnType<typeof useAsrDrafts>;

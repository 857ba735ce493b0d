// The settings tab "语音与输入": text delivery or WeChat dictation, the recognition provider with
// its settings, and on macOS the system permissions.
import type { AppConfig, AppSnapshot, ModelProgress } from '../../api/types';
import type { FrameActions } from '../../app/frameActions';
import type { Drafts } from '../../app/frameModel';
import type { DraftUpdater } from '../../app/frameState';
import { PermissionsCard } from './PermissionsCard';
import { RecognitionCard } from './RecognitionCard';
import { TextDeliveryCard } from './TextDeliveryCard';
import { useAsrDrafts } from './useAsrDrafts';

export interface VoiceSettingsTabProps {
  snap: AppSnapshot;
  config: AppConfig;
  drafts: Drafts;
  onDraft: DraftUpdater;
  debugMode: boolean;
  saving: boolean;
  actions: FrameActions;
  downloadingModel: boolean;
  modelProgress: ModelProgress | null;
}

export function VoiceSettingsTab(props: VoiceSettingsTabProps) {
  const { snap, config, debugMode, saving, actions } = props;
  const drafts = useAsrDrafts(snap, props.drafts, props.onDraft, actions.save);
  return (
    <div className="settings-tab-body">
      <TextDeliveryCard snap={snap} config={config} debugMode={debugMode} actions={actions} />
      <RecognitionCard
        snap={snap}
        config={config}
        debugMode={debugMode}
        saving={saving}
        actions={actions}
        drafts={drafts}
        downloadingModel={props.downloadingModel}
        modelProgress={props.modelProgress}
      />
      {snap.permissions.platform === 'macos' && (
        <PermissionsCard permissions={snap.permissions} actions={actions} />
      )}
    </div>
  );
}

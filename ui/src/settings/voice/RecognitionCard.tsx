// The recognition card: the provider choice, then the offline model's or the cloud endpoint's
// settings.
import { Cloud, Cpu, MicOff } from 'lucide-react';
import type { AppConfig, AppSnapshot, ModelProgress } from '../../api/types';
import type { FrameActions } from '../../app/frameActions';
import { SegmentGrid } from '../../theme';
import { CloudFields } from './CloudFields';
import { LocalModelFields } from './LocalModelFields';
import type { AsrDrafts } from './useAsrDrafts';
import { modelPill, PROVIDER_CHOICES } from './voiceModel';

const providerIcons = {
  local_sense_voice: <Cpu size={15} />,
  open_ai_compatible: <Cloud size={15} />,
  disabled: <MicOff size={15} />,
};

export interface RecognitionCardProps {
  snap: AppSnapshot;
  config: AppConfig;
  debugMode: boolean;
  saving: boolean;
  actions: FrameActions;
  drafts: AsrDrafts;
  downloadingModel: boolean;
  modelProgress: ModelProgress | null;
}

export function RecognitionCard({
  snap,
  config,
  debugMode,
  saving,
  actions,
  drafts,
  downloadingModel,
  modelProgress,
}: RecognitionCardProps) {
  const asr = config.asr;
  const provider = asr.provider;
  const pill = modelPill(snap.model_status);
  return (
    <section className="surface-card">
      <div className="card-head">
        <h2>{config.wechat_dictation ? '语音宏与历史录音的识别方式' : '语音识别方式'}</h2>
        {provider === 'local_sense_voice' && (
          <span className={`pill ${pill.tone}`}>{pill.text}</span>
        )}
      </div>
      <SegmentGrid
        columns={3}
        value={provider}
        onChange={(value) => void actions.save({ asr: { provider: value } })}
        options={PROVIDER_CHOICES.map((c) => ({
          value: c.value,
          label: debugMode && c.debugLabel ? c.debugLabel : c.label,
          hint: c.hint,
          icon: providerIcons[c.value],
        }))}
      />
      {provider === 'local_sense_voice' && (
        <LocalModelFields
          asr={asr}
          model={snap.model_status}
          debugMode={debugMode}
          saving={saving}
          downloadingModel={downloadingModel}
          modelProgress={modelProgress}
          downloadModel={actions.downloadModel}
          drafts={drafts}
        />
      )}
      {provider === 'open_ai_compatible' && (
        <CloudFields asr={asr} saving={saving} drafts={drafts} />
      )}
    </section>
  );
}

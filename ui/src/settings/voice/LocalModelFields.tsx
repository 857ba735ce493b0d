// The offline model in the recognition card: its preparation and progress, and in debug mode
// its paths and engine parameters.
import { Download } from 'lucide-react';
import type { AppConfig, ModelProgress, ModelStatus } from '../../api/types';
import type { FrameActions } from '../../app/frameActions';
import { SaveBar } from './SaveBar';
import type { AsrDrafts } from './useAsrDrafts';
import { parseIdleSecs, parseThreads } from './voiceModel';

export interface LocalModelFieldsProps {
  asr: AppConfig['asr'];
  model: ModelStatus;
  debugMode: boolean;
  saving: boolean;
  downloadingModel: boolean;
  modelProgress: ModelProgress | null;
  downloadModel: FrameActions['downloadModel'];
  drafts: AsrDrafts;
}

export function LocalModelFields({
  asr,
  model,
  debugMode,
  saving,
  downloadingModel,
  modelProgress,
  downloadModel,
  drafts,
}: LocalModelFieldsProps) {
  return (
    <>
      {(!model.installed || !model.runtime_available) && (
        <PrepareModelRow downloadingModel={downloadingModel} downloadModel={downloadModel} />
      )}
      {modelProgress && <ModelProgressBar progress={modelProgress} />}
      {debugMode && <EngineFields asr={asr} model={model} saving={saving} drafts={drafts} />}
    </>
  );
}

/** Why the offline model is not ready, and the button that prepares it. */
function PrepareModelRow({
  downloadingModel,
  downloadModel,
}: Pick<LocalModelFieldsProps, 'downloadingModel' | 'downloadModel'>) {
  return (
    <div className="inline-status-row">
      <span className="status-text">准备模型和推理环境后即可断网识别。首次准备需要联网。</span>
      <button
        type="button"
        className="btn sm primary"
        disabled={downloadingModel}
        onClick={() => void downloadModel()}
      >
        <Download size={14} /> {downloadingModel ? '正在准备…' : '准备离线语音'}
      </button>
    </div>
  );
}

/** The preparation's progress as the model download reports it. */
function ModelProgressBar({ progress }: { progress: ModelProgress }) {
  return (
    <div className="progress-block">
      <div
        className="progress-track"
        role="progressbar"
        aria-label="离线语音准备进度"
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={progress.percent}
      >
        <div className="progress-fill" style={{ width: `${progress.percent}%` }} />
      </div>
      <div className="progress-caption">
        <span>{progress.detail}</span>
        <span>{`${progress.percent}%`}</span>
      </div>
    </div>
  );
}

/** Debug mode: where the model lives, the engine's state and parameters, and their save. */
function EngineFields({
  asr,
  model,
  saving,
  drafts,
}: Pick<LocalModelFieldsProps, 'asr' | 'model' | 'saving' | 'drafts'>) {
  const { editLocal } = drafts;
  return (
    <>
      <div className="kv-row" title={model.model_dir}>
        <span className="kv-key">存储路径</span>
        <span className="kv-value">{model.model_dir}</span>
      </div>
      <div className="kv-row" title={model.runtime_hint}>
        <span className="kv-key">推理状态</span>
        <span className="kv-value">{model.runtime_hint}</span>
      </div>
      <div className="form-grid-2">
        <label className="field">
          <span>空闲自动释放内存（秒，0 为常驻）</span>
          <input
            type="number"
            min={0}
            max={3600}
            value={asr.idle_unload_secs}
            onChange={(e) => editLocal({ idle_unload_secs: parseIdleSecs(e.target.value) })}
          />
        </label>
        <label className="field">
          <span>推理线程数 (threads)</span>
          <input
            type="number"
            min={1}
            max={16}
            value={asr.threads}
            onChange={(e) => editLocal({ threads: parseThreads(e.target.value) })}
          />
        </label>
        <label className="field mono">
          <span>sherpa-onnx Python 路径（留空自动探测）</span>
          <input
            placeholder="/path/to/.venv-audio/bin/python"
            value={asr.worker_python ?? ''}
            onChange={(e) => editLocal({ worker_python: e.target.value })}
          />
        </label>
        <label className="field">
          <span>模型目录 (model_dir)</span>
          <input value={asr.model_dir} onChange={(e) => editLocal({ model_dir: e.target.value })} />
        </label>
      </div>
      {drafts.localDirty && (
        <SaveBar
          text="本地模型参数有未保存更改"
          button="保存参数"
          saving={saving}
          onSave={drafts.saveLocal}
        />
      )}
    </>
  );
}

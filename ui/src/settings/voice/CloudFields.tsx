// The cloud endpoint in the recognition card: base URL, model and key, saved together.
import type { AppConfig } from '../../api/types';
import { SaveBar } from './SaveBar';
import type { AsrDrafts } from './useAsrDrafts';

export function CloudFields({
  asr,
  saving,
  drafts,
}: {
  asr: AppConfig['asr'];
  saving: boolean;
  drafts: AsrDrafts;
}) {
  const { editCloud } = drafts;
  return (
    <>
      <div className="form-grid-2">
        <label className="field mono">
          <span>接口地址 (Base URL)</span>
          <input
            value={asr.cloud_base_url}
            onChange={(e) => editCloud({ cloud_base_url: e.target.value })}
          />
        </label>
        <label className="field mono">
          <span>模型名称</span>
          <input
            value={asr.cloud_model}
            onChange={(e) => editCloud({ cloud_model: e.target.value })}
          />
        </label>
        <label className="field mono span-2">
          <span>API Key</span>
          <input
            type="password"
            autoComplete="off"
            placeholder="sk-••••••••••••••••"
            value={asr.cloud_api_key}
            onChange={(e) => editCloud({ cloud_api_key: e.target.value })}
          />
        </label>
      </div>
      {drafts.cloudDirty && (
        <SaveBar
          text="云端接口配置有未保存更改"
          button="保存云端配置"
          busyText="保存中…"
          saving={saving}
          onSave={drafts.saveCloud}
        />
      )}
    </>
  );
}

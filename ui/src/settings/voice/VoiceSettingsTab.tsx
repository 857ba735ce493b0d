import { Cloud, Cpu, Download, MicOff, ShieldAlert, ShieldCheck } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { api } from '../../api';
import type { AppConfig, AppSnapshot, ModelProgress } from '../../api/types';
import type { FrameActions } from '../../app/frameActions';
import { isDirty, type Drafts } from '../../app/frameModel';
import type { DraftUpdater } from '../../app/frameState';
import { errorText } from '../../app/errorText';
import { clearIfUnchanged } from '../../app/saveQueue';
import { SegmentGrid, ToggleRow } from '../../theme';
import {
  imeStatusText,
  INJECTION_CHOICES,
  modelPill,
  parseIdleSecs,
  parseThreads,
  normalizeLocal,
  PROVIDER_CHOICES,
  wechatInstruction,
} from './voiceModel';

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

const providerIcons = { local_sense_voice: <Cpu size={15} />, open_ai_compatible: <Cloud size={15} />, disabled: <MicOff size={15} /> };

function WechatSection({ snap, actions }: Pick<VoiceSettingsTabProps, 'snap' | 'actions'>) {
  const [check, setCheck] = useState<{ name: string | null; detail: string }>({ name: null, detail: '' });
  const [recheck, setRecheck] = useState(0);
  const [installing, setInstalling] = useState(false);
  const alive = useRef(true);
  useEffect(() => () => void (alive.current = false), []);

  useEffect(() => {
    let dropped = false;
    setCheck({ name: null, detail: '正在检测虚拟音频设备…' });
    api.wechatAudioOutput().then(
      (name) => !dropped && setCheck({ name, detail: `鼠标音频输出 · ${name}` }),
      (error) => !dropped && setCheck({ name: null, detail: errorText(error) }),
    );
    return () => void (dropped = true);
  }, [recheck]);

  const install = async () => {
    setInstalling(true);
    try {
      const message = await api.installWechatAudioDriver();
      actions.notify('ok', message);
      setRecheck((n) => n + 1);
    } catch (error) {
      actions.notify('warm', errorText(error));
    } finally {
      if (alive.current) setInstalling(false);
    }
  };
  const openPage = () => api.openWechatDriverPage().catch((error) => actions.notify('warm', errorText(error)));

  return (
    <div className="sub-section">
      <p className="sub-text">{wechatInstruction(snap.permissions.platform)}</p>
      <div className="inline-status-row">
        <span role="status" className="status-text">{check.detail}</span>
        <button type="button" className="btn sm" onClick={() => setRecheck((n) => n + 1)}>重新检测</button>
        {check.name == null && (
          <button type="button" className="btn sm" disabled={installing} onClick={() => void install()}>
            {installing ? '等待驱动安装…' : '安装虚拟麦克风'}
          </button>
        )}
        <button type="button" className="btn sm ghost" onClick={() => void openPage()}>驱动官网</button>
      </div>
    </div>
  );
}

function SaveBar({ text, button, busyText, saving, onSave }: { text: string; button: string; busyText?: string; saving: boolean; onSave: () => void }) {
  return (
    <div className="save-bar">
      <span>{text}</span>
      <button type="button" className="btn sm primary" disabled={saving} onClick={onSave}>
        {saving && busyText ? busyText : button}
      </button>
    </div>
  );
}

export function VoiceSettingsTab(props: VoiceSettingsTabProps) {
  const { snap, config, drafts, onDraft, debugMode, saving, actions } = props;
  const stored = snap.config.asr;
  const asr = config.asr;
  const wechat = config.wechat_dictation;
  const provider = asr.provider;
  const model = snap.model_status;
  const ime = snap.ime_status;
  const localDirty = isDirty(normalizeLocal(drafts.local), stored);
  const cloudDirty = isDirty(drafts.cloud, stored);
  const pill = modelPill(model);

  const editLocal = (patch: Drafts['local']) => onDraft('local', (d) => ({ ...d, ...patch }));
  const editCloud = (patch: Drafts['cloud']) => onDraft('cloud', (d) => ({ ...d, ...patch }));
  const saveDraft = <K extends 'local' | 'cloud'>(kind: K, text: string) => {
    const saved = drafts[kind];
    void actions.save({ asr: kind === 'local' ? normalizeLocal(drafts.local) : saved }, text, () =>
      onDraft(kind, (d) => clearIfUnchanged(d, saved, {})),
    );
  };

  return (
    <div className="settings-tab-body">
      <section className="surface-card">
        <ToggleRow
          checked={wechat}
          onChange={(on) => void actions.save({ wechat_dictation: on })}
          label="用微信输入法听写"
          description="按住 SW1，对着鼠标说话，松开后由微信输入法完成输入。"
        />
        {wechat ? (
          <WechatSection snap={snap} actions={actions} />
        ) : (
          <div className="sub-section">
            <span className="sub-label">文字上屏方式</span>
            <SegmentGrid
              columns={2}
              value={config.injection_mode}
              onChange={(value) => void actions.save({ injection_mode: value })}
              options={INJECTION_CHOICES.map((c) => ({ value: c.value, label: debugMode && c.debugLabel ? c.debugLabel : c.label, hint: c.hint }))}
            />
            {ime.supported && (
              <div className="inline-status-row">
                <span className="status-text">{debugMode ? ime.detail : imeStatusText(ime)}</span>
                {!ime.enabled && (
                  <button type="button" className="btn sm" onClick={() => void actions.enableNativeIme()}>一键启用输入法</button>
                )}
              </div>
            )}
          </div>
        )}
      </section>

      <section className="surface-card">
        <div className="card-head">
          <h2>{wechat ? '语音宏与历史录音的识别方式' : '语音识别方式'}</h2>
          {provider === 'local_sense_voice' && <span className={`pill ${pill.tone}`}>{pill.text}</span>}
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
        {provider === 'local_sense_voice' && (!model.installed || !model.runtime_available) && (
          <div className="inline-status-row">
            <span className="status-text">准备模型和推理环境后即可断网识别。首次准备需要联网。</span>
            <button type="button" className="btn sm primary" disabled={props.downloadingModel} onClick={() => void actions.downloadModel()}>
              <Download size={14} /> {props.downloadingModel ? '正在准备…' : '准备离线语音'}
            </button>
          </div>
        )}
        {provider === 'local_sense_voice' && props.modelProgress && (
          <div className="progress-block">
            <div className="progress-track" role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={props.modelProgress.percent}>
              <div className="progress-fill" style={{ width: `${props.modelProgress.percent}%` }} />
            </div>
            <div className="progress-caption">
              <span>{props.modelProgress.detail}</span>
              <span>{`${props.modelProgress.percent}%`}</span>
            </div>
          </div>
        )}
        {provider === 'local_sense_voice' && debugMode && (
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
                <input type="number" min={0} max={3600} value={asr.idle_unload_secs} onChange={(e) => editLocal({ idle_unload_secs: parseIdleSecs(e.target.value) })} />
              </label>
              <label className="field">
                <span>推理线程数 (threads)</span>
                <input type="number" min={1} max={16} value={asr.threads} onChange={(e) => editLocal({ threads: parseThreads(e.target.value) })} />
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
            {localDirty && <SaveBar text="本地模型参数有未保存更改" button="保存参数" saving={saving} onSave={() => saveDraft('local', '本地模型参数已保存')} />}
          </>
        )}
        {provider === 'open_ai_compatible' && (
          <>
            <div className="form-grid-2">
              <label className="field mono">
                <span>接口地址 (Base URL)</span>
                <input value={asr.cloud_base_url} onChange={(e) => editCloud({ cloud_base_url: e.target.value })} />
              </label>
              <label className="field mono">
                <span>模型名称</span>
                <input value={asr.cloud_model} onChange={(e) => editCloud({ cloud_model: e.target.value })} />
              </label>
              <label className="field mono span-2">
                <span>API Key</span>
                <input type="password" autoComplete="off" placeholder="sk-••••••••••••••••" value={asr.cloud_api_key} onChange={(e) => editCloud({ cloud_api_key: e.target.value })} />
              </label>
            </div>
            {cloudDirty && (
              <SaveBar text="云端接口配置有未保存更改" button="保存云端配置" busyText="保存中…" saving={saving} onSave={() => saveDraft('cloud', '云端接口配置已保存')} />
            )}
          </>
        )}
      </section>

      {snap.permissions.platform === 'macos' && (
        <section className="surface-card">
          <div className="card-head">
            <h2>系统权限</h2>
            {snap.permissions.accessibility_granted && snap.permissions.input_monitoring_granted ? (
              <span className="pill ok">全部已授权</span>
            ) : (
              <span className="pill warm">需要授权</span>
            )}
          </div>
          {[
            { label: '辅助功能', desc: '用于在当前应用中自动输入识别文字与执行快捷键指令', granted: snap.permissions.accessibility_granted, open: actions.openAccessibility },
            { label: '输入监控', desc: '用于响应鼠标按键状态与后台语音触发', granted: snap.permissions.input_monitoring_granted, open: actions.openInputMonitoring },
          ].map((row) => (
            <div key={row.label} className="perm-row">
              {row.granted ? <ShieldCheck size={17} className="perm-icon ok" /> : <ShieldAlert size={17} className="perm-icon warm" />}
              <span className="perm-copy">
                <span className="perm-label">{row.label}</span>
                <span className="perm-desc">{row.desc}</span>
              </span>
              {row.granted ? (
                <span className="pill ok">已开启</span>
              ) : (
                <button type="button" className="btn sm" onClick={() => void row.open()}>前往授权</button>
              )}
            </div>
          ))}
        </section>
      )}
    </div>
  );
}

// Derivations of the overview page: the set-up banner, labels, quick-setting chips, telemetry.
import type { AppSnapshot, HudState, RecordingItem } from '../api/types';

export interface SetupNeeds {
  accessibility: boolean;
  inputMonitoring: boolean;
  ime: boolean;
  model: boolean;
}

export function setupNeeds(snap: AppSnapshot): SetupNeeds {
  const mac = snap.permissions.platform === 'macos';
  const wechat = snap.config.wechat_dictation;
  return {
    accessibility: mac && !snap.permissions.accessibility_granted,
    inputMonitoring: mac && !snap.permissions.input_monitoring_granted,
    ime:
      !wechat &&
      snap.ime_status.supported &&
      snap.config.injection_mode === 'native_ime' &&
      !snap.ime_status.enabled,
    model:
      !wechat &&
      snap.config.asr.provider === 'local_sense_voice' &&
      (!snap.model_status.installed || !snap.model_status.runtime_available),
  };
}

export interface SetupBanner {
  text: string;
  accessibility: boolean;
  inputMonitoring: boolean;
  ime: boolean;
  model: boolean;
}

/** The banner, or null when nothing needs preparing. */
export function setupBanner(needs: SetupNeeds): SetupBanner | null {
  const permission = needs.accessibility || needs.inputMonitoring;
  if (!permission && !needs.ime && !needs.model) return null;
  const text = permission
    ? '需要授予系统权限，才能在任意应用中自动输入语音文字。'
    : needs.ime
      ? '启用 Kestrival 原生语音输入法后，说话即可直接在光标处上字。'
      : '准备离线模型和推理环境后，即可断网听写。';
  return {
    text,
    accessibility: needs.accessibility,
    inputMonitoring: needs.inputMonitoring,
    ime: needs.ime && !permission,
    model: needs.model && !permission && !needs.ime,
  };
}

export function isRecording(snap: AppSnapshot, hud: HudState | null): boolean {
  return snap.connection_status === 'recording' || hud?.phase === 'recording';
}

export function userStatusText(snap: AppSnapshot, recording: boolean): string {
  if (recording) return '正在聆听';
  switch (snap.connection_status) {
    case 'ota':
      return '固件更新中';
    case 'connecting':
      return '正在连接…';
    case 'connected':
    case 'recording':
      return '已连接';
    default:
      return '未连接';
  }
}

export function connectButtonLabel(status: string): string {
  if (status === 'connecting') return '取消连接';
  if (status === 'connected' || status === 'recording') return '断开连接';
  return '连接鼠标';
}

export function voiceModeText(snap: AppSnapshot): string {
  if (snap.config.wechat_dictation) return '微信输入法';
  const provider = snap.config.asr.provider;
  if (provider === 'local_sense_voice') return '本地离线识别';
  if (provider === 'open_ai_compatible') return '云端识别';
  return '仅保存录音';
}

/** Up to five chips: the first trigger of each enabled macro, or its name, skipping blanks. */
export function macroChips(snap: AppSnapshot): string[] {
  return snap.config.voice_macros
    .filter((macro) => macro.enabled)
    .map((macro) => (macro.triggers.length > 0 ? macro.triggers[0] : macro.name))
    .filter((text) => text.trim() !== '')
    .slice(0, 5);
}

export function latestRecordingText(recordings: readonly RecordingItem[]): string | null {
  const complete = recordings
    .filter((item) => item.complete && item.transcript.text.trim() !== '')
    .sort((a, b) => b.modified_ms - a.modified_ms);
  return complete.length > 0 ? complete[0].transcript.text : null;
}

export function signalText(rssi: number | undefined): string {
  return rssi ? `${rssi} dBm` : '未连接';
}

// The stored configuration could not be read: the start copied it to `backup` and runs on the
// defaults (the engine's log says the same).
export function configSetAsideText(backup: string): string {
  return `配置文件无法解析，已另存为 ${backup}，当前使用默认设置`;
}

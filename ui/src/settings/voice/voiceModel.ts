// The voice tab's choices, status texts and field rules.
import type { AsrProvider, ImeStatus, InjectionMode, ModelStatus } from '../../api/types';

export const INJECTION_CHOICES: readonly {
  value: InjectionMode;
  label: string;
  debugLabel?: string;
  hint: string;
}[] = [
  {
    value: 'native_ime',
    label: '原生输入法直输',
    debugLabel: '原生系统输入法 (IME)',
    hint: '推荐，不占用剪贴板，光标原地出字',
  },
  {
    value: 'auto_paste_restore',
    label: '直接输入并保留剪贴板',
    hint: '通过系统键盘事件输入，保留剪贴板的所有格式',
  },
  {
    value: 'auto_paste_keep_clipboard',
    label: '自动粘贴并保留剪贴板',
    hint: '输入后文字同时保留在剪贴板中',
  },
  { value: 'clipboard_only', label: '仅复制到剪贴板', hint: '不自动输入，需要时手动粘贴' },
];

export const PROVIDER_CHOICES: readonly {
  value: AsrProvider;
  label: string;
  debugLabel?: string;
  hint: string;
}[] = [
  {
    value: 'local_sense_voice',
    label: '本地离线识别',
    debugLabel: '本地离线 SenseVoice',
    hint: '无需联网，语音数据留在本地',
  },
  { value: 'open_ai_compatible', label: '云端识别接口', hint: 'OpenAI / Groq 等兼容接口' },
  { value: 'disabled', label: '仅保存录音', hint: '不自动转写，仅保留音频文件' },
];

export function imeStatusText(status: ImeStatus): string {
  if (!status.installed) return '系统输入法组件未安装';
  if (!status.registered) return '输入法已安装，等待系统注册';
  if (!status.enabled) return '尚未在系统中启用 Kestrival 语音输入法';
  if (!status.connected) return '原生输入法已启用，首次说话时将自动激活';
  return '原生输入法已就绪，说话时将在光标处直接出字';
}

export function modelPill(status: ModelStatus): { tone: 'ok' | 'warm'; text: string } {
  if (status.installed && status.runtime_available) return { tone: 'ok', text: '离线包已就绪' };
  if (status.installed) return { tone: 'warm', text: '本地运行时不可用' };
  return { tone: 'warm', text: '未下载 · 约 230 MB' };
}

function wholeNumber(text: string): number | null {
  if (text.trim() === '') return null;
  const value = Number(text);
  return Number.isFinite(value) ? Math.trunc(value) : null;
}

/** Idle seconds: the typed number, 0 when empty or not a number. */
export function parseIdleSecs(text: string): number {
  return Math.max(0, wholeNumber(text) ?? 0);
}

/** Threads: the typed number, 1 when empty or not a number, never below 1. */
export function parseThreads(text: string): number {
  return Math.max(1, wholeNumber(text) ?? 1);
}

export function parseWorkerPython(text: string): string | null {
  const trimmed = text.trim();
  return trimmed === '' ? null : trimmed;
}

export function wechatInstruction(platform: string): string {
  return platform === 'macos'
    ? '切换到微信输入法，在语音设置里把长按快捷键设为右 Option，麦克风选 BlackHole 2ch。请在系统设置中授予 Kestrival 辅助功能权限。'
    : '切换到微信输入法，在语音设置里把长按快捷键设为左 Ctrl + 左 Win，麦克风选 CABLE Output。';
}

/** The local draft as it is saved: the interpreter path trimmed, null when blank. */
export function normalizeLocal<T extends { worker_python?: string | null }>(draft: T): T {
  if (draft.worker_python === undefined) return draft;
  return { ...draft, worker_python: parseWorkerPython(draft.worker_python ?? '') };
}

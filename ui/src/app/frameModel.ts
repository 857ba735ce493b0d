// Pure derivations of the frame: labels, battery rules, pages, the finish store and the shortcut.
import { logFailure } from '../api/logFailure';
import type {
  AppConfig,
  AppSnapshot,
  AsrConfig,
  ConnectionStatus,
  MouseStatus,
} from '../api/types';
import type { OverridesDraft } from '../settings/general/overrides';

export type Page = 'overview' | 'macros' | 'settings' | 'history' | 'diagnostics' | 'logs';
export type SettingsTab = 'voice' | 'device' | 'general';
export type Finish = 'black' | 'gray' | 'white';
export type Tone = 'ok' | 'warm';

export const debugPages: readonly Page[] = ['history', 'diagnostics', 'logs'];

export const FINISHES: readonly { id: Finish; label: string; swatch: string }[] = [
  { id: 'black', label: '曜石黑', swatch: '#26282b' },
  { id: 'gray', label: '哑光深空灰', swatch: '#535b67' },
  { id: 'white', label: '陶瓷白', swatch: '#ecece9' },
];

export const FINISH_KEY = 'kestrival.mouse_finish';

const statusLabels: Record<string, string> = {
  disconnected: '未连接',
  connecting: '正在连接',
  connected: '已连接',
  recording: '正在聆听',
  ota: '固件更新中',
};

export function statusLabel(status: ConnectionStatus | string): string {
  return statusLabels[status] ?? statusLabels.disconnected;
}

/** The class of the status dot; unknown states look disconnected. */
export function statusDotClass(status: ConnectionStatus | string): string {
  return status in statusLabels ? status : 'disconnected';
}

export function isConnected(status: ConnectionStatus | string): boolean {
  return status === 'connected' || status === 'recording';
}

export interface Battery {
  percent: number | null;
  charging: boolean;
  low: boolean;
  text: string;
}

export function battery(status: MouseStatus | null | undefined): Battery {
  const percent = status?.battery_percent ?? null;
  const charging = status?.usb_charging ?? false;
  const low = percent != null && percent <= 20 && !charging;
  return { percent, charging, low, text: percent == null ? '—' : `${percent}%` };
}

export function effectivePage(page: Page, debugMode: boolean): Page {
  return !debugMode && debugPages.includes(page) ? 'overview' : page;
}

/**
 * The classes that the scroll layer and the page container both carry on the overview (each
 * has its own rules), with a leading blank; empty on the other pages.
 */
export function overviewMarks(page: Page, debugMode: boolean): string {
  if (page !== 'overview') return '';
  return debugMode ? ' is-overview' : ' is-overview is-user-overview';
}

export function readFinish(storage: () => Storage | null | undefined): Finish {
  try {
    const value = storage()?.getItem(FINISH_KEY);
    return value === 'black' || value === 'gray' || value === 'white' ? value : 'black';
  } catch (error) {
    logFailure('read the finish', error);
    return 'black';
  }
}

export function writeFinish(storage: () => Storage | null | undefined, finish: Finish): void {
  try {
    storage()?.setItem(FINISH_KEY, finish);
  } catch (error) {
    // A storage that refuses keeps the choice for this session only.
    logFailure('store the finish', error);
  }
}

export interface ShortcutKey {
  key: string;
  metaKey: boolean;
  ctrlKey: boolean;
  shiftKey: boolean;
}

export function isDebugShortcut(event: ShortcutKey): boolean {
  return (event.metaKey || event.ctrlKey) && event.shiftKey && event.key.toLowerCase() === 'd';
}

// Inputs that take no typed text: the shortcut works while one of them has focus.
const untypedInputs = new Set([
  'checkbox',
  'radio',
  'range',
  'button',
  'submit',
  'reset',
  'color',
  'file',
  'image',
]);

/** Text inputs, text areas and select boxes keep their keys. */
export function isTypingTarget(target: EventTarget | null): boolean {
  if (typeof Element === 'undefined' || !(target instanceof Element)) return false;
  const tag = target.tagName;
  if (tag === 'INPUT') return !untypedInputs.has((target as HTMLInputElement).type);
  return tag === 'TEXTAREA' || tag === 'SELECT';
}

/** The running byte count and the percentage of the client's own update download. */
export interface AppUpdateMeter {
  bytes: number;
  percent: number | null;
}

export function advanceAppUpdate(
  meter: AppUpdateMeter,
  event: { phase: 'downloading'; chunk: number; total: number | null } | { phase: 'installing' },
): AppUpdateMeter {
  if (event.phase === 'installing') return { bytes: meter.bytes, percent: 100 };
  if (typeof event.chunk !== 'number' || !event.total) return meter;
  const bytes = meter.bytes + event.chunk;
  return { bytes, percent: Math.min(99, Math.round((bytes / event.total) * 100)) };
}

export type CloudDraft = Partial<
  Pick<AsrConfig, 'cloud_base_url' | 'cloud_model' | 'cloud_api_key'>
>;
export type LocalDraft = Partial<
  Pick<AsrConfig, 'idle_unload_secs' | 'threads' | 'worker_python' | 'model_dir'>
>;

export interface Drafts {
  cloud: CloudDraft;
  local: LocalDraft;
  /** The general tab's debug overrides; that tab overlays them itself. */
  debug: OverridesDraft;
}

export const emptyDrafts: Drafts = { cloud: {}, local: {}, debug: {} };

/** The configuration as the recognition fields show it: the snapshot's under the drafts. */
export function configView(config: AppConfig, drafts: Drafts): AppConfig {
  return { ...config, asr: { ...config.asr, ...drafts.cloud, ...drafts.local } };
}

/** A draft is dirty when any of its fields differs from the stored value. */
export function isDirty<T extends object>(draft: Partial<T>, stored: T): boolean {
  return (Object.keys(draft) as (keyof T)[]).some((key) => draft[key] !== stored[key]);
}

export function enabledMacroCount(snapshot: AppSnapshot): number {
  return snapshot.config.voice_macros.filter((macro) => macro.enabled).length;
}

// The connection tab's derivations: the four update steps, slot chips, firmware lines, the gain.
import type { FirmwareUpdateInfo, ImageSlotInfo, OtaProgress } from '../../api/types';

export interface OtaStep {
  number: string;
  label: string;
  debugLabel: string;
  words: readonly string[];
}

export const OTA_STEPS: readonly OtaStep[] = [
  {
    number: '01',
    label: '准备更新',
    debugLabel: '暂停音频流',
    words: ['pause', 'connect', 'slot', 'init'],
  },
  {
    number: '02',
    label: '传输固件',
    debugLabel: '上传至 B 槽',
    words: ['upload', 'write', 'chunk', 'flash'],
  },
  {
    number: '03',
    label: '重启生效',
    debugLabel: '标记 Test 试运行',
    words: ['test', 'verify', 'reset', 'reboot'],
  },
  {
    number: '04',
    label: '完成校验',
    debugLabel: '30s 健康自确认',
    words: ['confirm', 'reconnect', 'done', 'complete'],
  },
];

export type StepState = 'idle' | 'done' | 'current' | 'pending';

/** The current step: 0 to 3, 4 when every step is done, null when all are idle. */
export function currentStep(progress: OtaProgress | null, busy: boolean): number | null {
  if (!progress) return busy ? 0 : null;
  if (progress.stage === 'done' || progress.percent >= 100) return OTA_STEPS.length;
  const text = `${progress.stage} ${progress.detail}`.toLowerCase();
  for (let i = OTA_STEPS.length - 1; i >= 0; i -= 1)
    if (OTA_STEPS[i].words.some((word) => text.includes(word))) return i;
  if (progress.percent >= 95) return 3;
  if (progress.percent >= 80) return 2;
  if (progress.percent > 5) return 1;
  return 0;
}

/**
 * Whether the touch-pad card keeps the height it had with the gain shown: while a flash runs,
 * and while the mouse that has the control is away or its gain is being read again, so that
 * the cards below stay where they were until the control is back.
 */
export function reservesGainRoom(card: {
  uploading: boolean;
  supportsGain: boolean;
  showControl: boolean;
  gainRead: boolean;
}): boolean {
  return card.uploading || (card.supportsGain && !(card.showControl && card.gainRead));
}

export function stepStates(current: number | null): StepState[] {
  return OTA_STEPS.map((_, i) =>
    current == null ? 'idle' : i < current ? 'done' : i === current ? 'current' : 'pending',
  );
}

export function slotTitle(slot: ImageSlotInfo, debug: boolean): string {
  if (debug) return `Slot ${slot.slot}`;
  return slot.active ? '当前版本' : '备份版本';
}

export function slotPill(slot: ImageSlotInfo, debug: boolean): string {
  if (!debug) return slot.confirmed ? '正常' : '校验中';
  return `${slot.active ? 'Active' : 'Standby'} · ${slot.confirmed ? 'Confirmed' : 'Pending'}${slot.pending ? ' · SwapPending' : ''} · bootable=${slot.bootable}`;
}

/** The lines under the firmware row for a stored check answer. */
export function firmwareInfoLines(info: FirmwareUpdateInfo | undefined): string[] {
  if (!info) return [];
  const lines: string[] = [];
  if (info.update_available) {
    lines.push(
      `可升级到 ${info.version ?? ''}${info.force ? '（必须更新）' : ''}${info.notes ? ` · ${info.notes}` : ''}`,
    );
  } else if (info.message) {
    lines.push(info.message);
  }
  if (info.revoked_current) lines.push('当前版本已被撤回，请立即更新');
  return lines;
}

export function checkToast(info: FirmwareUpdateInfo): { tone: 'ok' | 'warm'; text: string } {
  if (info.blocked) return { tone: 'warm', text: info.message };
  if (info.update_available) return { tone: 'ok', text: `鼠标发现新固件 ${info.version ?? ''}` };
  return { tone: 'ok', text: info.message || '鼠标固件已是最新版本' };
}

export function activeSlotVersion(
  slots: readonly ImageSlotInfo[],
  fallback: string | null,
): string | null {
  return slots.find((slot) => slot.active)?.version ?? fallback;
}

// The words a firmware run ends on when it did not reach its goal (upload stages and cloud phases).
const UNSUCCESSFUL = new Set(['failed', 'rolled_back', 'pending_confirmation', 'error', 'blocked']);

/** Whether a progress bar shows a run that ended short of its goal, drawn warm instead of accent. */
export function endedShort(word: string): boolean {
  return UNSUCCESSFUL.has(word);
}

/** Gains are whole steps 1 to 8; the user reads half of them, 0.5× to 4×. */
export function gainText(gain: number): string {
  return String(gain / 2);
}

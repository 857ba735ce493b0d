import { describe, expect, it } from 'vitest';
import type { FirmwareUpdateInfo, ImageSlotInfo, OtaProgress } from '../../api/types';
import {
  activeSlotVersion,
  checkToast,
  currentStep,
  endedShort,
  firmwareInfoLines,
  gainText,
  reservesGainRoom,
  slotPill,
  slotTitle,
  stepStates,
} from './firmwareModel';

const progress = (stage: string, percent: number, detail = ''): OtaProgress =>
  ({ stage, percent, detail }) as OtaProgress;
const info = (over: Partial<FirmwareUpdateInfo>): FirmwareUpdateInfo => ({
  product: 'mouse_fw',
  current_version: '0.1.0',
  update_available: false,
  version: null,
  force: false,
  min_from_version: null,
  blocked: false,
  revoked_current: false,
  notes: '',
  message: '',
  artifact: null,
  ...over,
});

describe('firmware derivations', () => {
  it.each([
    [null, false, ['idle', 'idle', 'idle', 'idle']],
    [null, true, ['current', 'pending', 'pending', 'pending']],
    [progress('uploading', 40), false, ['done', 'current', 'pending', 'pending']],
    [progress('confirming', 10), false, ['done', 'done', 'done', 'current']],
    [progress('done', 0), false, ['done', 'done', 'done', 'done']],
    [progress('connecting', 100), false, ['done', 'done', 'done', 'done']],
    [progress('x', 90, 'waiting'), false, ['done', 'done', 'current', 'pending']],
    [progress('x', 95, ''), false, ['done', 'done', 'done', 'current']],
    [progress('x', 6, ''), false, ['done', 'current', 'pending', 'pending']],
    [progress('x', 5, ''), false, ['current', 'pending', 'pending', 'pending']],
    [
      progress('x', 30, 'PAUSE the audio session'),
      false,
      ['current', 'pending', 'pending', 'pending'],
    ],
    // The later step wins when both words appear.
    [progress('uploading', 99, 'then reset'), false, ['done', 'done', 'current', 'pending']],
  ] as const)('progress %j busy %s', (p, busy, states) =>
    expect(stepStates(currentStep(p, busy))).toEqual(states),
  );

  const slot = (over: Partial<ImageSlotInfo>): ImageSlotInfo => ({
    slot: 1,
    version: '0.2.0',
    active: false,
    confirmed: false,
    pending: true,
    bootable: true,
    ...over,
  });
  it.each([
    [slot({}), false, '备份版本', '校验中'],
    [slot({ active: true, confirmed: true, pending: false }), false, '当前版本', '正常'],
    [slot({}), true, 'Slot 1', 'Standby · Pending · SwapPending · bootable=true'],
    [
      slot({ active: true, confirmed: true, pending: false, bootable: false }),
      true,
      'Slot 1',
      'Active · Confirmed · bootable=false',
    ],
  ])('slot chip %#', (s, debug, title, pill) =>
    expect([slotTitle(s, debug), slotPill(s, debug)]).toEqual([title, pill]),
  );

  it.each([
    [undefined, []],
    [
      info({ update_available: true, version: '0.2.0', force: true, notes: '修复' }),
      ['可升级到 0.2.0（必须更新） · 修复'],
    ],
    [info({ message: '已是最新' }), ['已是最新']],
    [
      info({ revoked_current: true, update_available: true, version: '0.3.0' }),
      ['可升级到 0.3.0', '当前版本已被撤回，请立即更新'],
    ],
  ])('firmware lines %#', (i, lines) => expect(firmwareInfoLines(i)).toEqual(lines));

  it.each([
    [
      info({
        blocked: true,
        update_available: true,
        version: '0.2.0',
        message: '需要先升级到 0.1.5',
      }),
      { tone: 'warm', text: '需要先升级到 0.1.5' },
    ],
    [
      info({ update_available: true, version: '0.2.0' }),
      { tone: 'ok', text: '鼠标发现新固件 0.2.0' },
    ],
    [info({ message: '无可用更新' }), { tone: 'ok', text: '无可用更新' }],
    [info({}), { tone: 'ok', text: '鼠标固件已是最新版本' }],
  ])('check toast %#', (i, toast) => expect(checkToast(i)).toEqual(toast));

  it('the device version follows the active slot, else the target version', () => {
    expect(activeSlotVersion([slot({}), slot({ active: true, version: '0.2.1' })], '0.2.0')).toBe(
      '0.2.1',
    );
    expect(activeSlotVersion([], '0.2.0')).toBe('0.2.0');
  });

  it.each([
    [1, '0.5'],
    [3, '1.5'],
    [8, '4'],
  ])('gain %s reads %s×', (gain, text) => expect(gainText(gain)).toBe(text));

  it.each([
    ...['failed', 'rolled_back', 'pending_confirmation', 'error', 'blocked'].map(
      (w) => [w, true] as const,
    ),
    ...[
      'connecting',
      'uploading',
      'confirming',
      'done',
      'checking',
      'available',
      'up_to_date',
      'downloading',
      'applying',
    ].map((w) => [w, false] as const),
  ])('a bar ending on %s is warm: %s', (word, warm) => expect(endedShort(word)).toBe(warm));

  const card = { uploading: false, supportsGain: true, showControl: true, gainRead: true };
  it.each([
    ['the gain shown', card, false],
    ['a flash running', { ...card, uploading: true, showControl: false }, true],
    ['the mouse away after the flash', { ...card, showControl: false, gainRead: false }, true],
    ['the gain read again', { ...card, gainRead: false }, true],
    [
      'a mouse without the control',
      { ...card, supportsGain: false, showControl: false, gainRead: false },
      false,
    ],
  ])('the touch-pad card keeps its height with %s: %s', (_name, state, kept) =>
    expect(reservesGainRoom(state)).toBe(kept),
  );
});

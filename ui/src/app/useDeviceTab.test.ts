import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { FirmwareUpdateInfo, ImageSlotInfo } from '../api/types';
import { installFakeBridge, removeFakeBridge, type FakeBridge } from '../testing/fakeBridge';
import type { SaveFn } from './saveQueue';
import { useDeviceTab } from './useDeviceTab';

let bridge: FakeBridge;
beforeEach(() => {
  bridge = installFakeBridge();
});
afterEach(() => removeFakeBridge());

const settle = () => act(async () => {});
const slot = (n: number, active: boolean, version: string): ImageSlotInfo => ({
  slot: n,
  version,
  active,
  confirmed: active,
  pending: false,
  bootable: true,
});
const info = (over: Partial<FirmwareUpdateInfo> = {}): FirmwareUpdateInfo => ({
  product: 'mouse_fw',
  current_version: '0.1.0+2',
  update_available: true,
  version: '0.2.0',
  force: false,
  min_from_version: null,
  blocked: false,
  revoked_current: false,
  notes: '',
  message: '',
  artifact: null,
  ...over,
});

function setUp(debugMode = false, saves = true) {
  const frame = {
    save: vi.fn<SaveFn>(async (_patch, _text, onSuccess) => {
      if (saves) onSuccess?.();
    }),
    notify: vi.fn(),
    clearToast: vi.fn(),
  };
  const hook = renderHook(({ debug }) => useDeviceTab(frame, debug), {
    initialProps: { debug: debugMode },
  });
  return { ...hook, frame };
}

describe('useDeviceTab', () => {
  it('a file upload clears the slots and progress, is busy until it answers, and keeps its slots', async () => {
    const { result, frame } = setUp(true);
    await settle();
    act(() =>
      bridge.emit('kestrival:ota-progress', { stage: 'uploading', percent: 40, detail: 'upload' }),
    );
    act(() => result.current.actions.setFirmwarePath('/fw/zephyr.signed.bin'));
    expect(result.current.state.otaProgress).toBeNull();
    const release = bridge.hold('start_ble_ota');
    let done!: Promise<void>;
    act(() => void (done = result.current.actions.startFileUpdate()));
    expect(result.current.state.fileBusy).toBe(true);
    expect(frame.clearToast).toHaveBeenCalledOnce();
    expect(bridge.invoke).toHaveBeenCalledWith('start_ble_ota', {
      firmwarePath: '/fw/zephyr.signed.bin',
    });
    release([slot(0, true, '0.2.0'), slot(1, false, '0.1.0')]);
    await act(() => done);
    expect(result.current.state.fileBusy).toBe(false);
    expect(result.current.state.slots.map((s) => s.version)).toEqual(['0.2.0', '0.1.0']);
    expect(frame.notify).toHaveBeenCalledWith('ok', 'BLE OTA 安全升级流程已完成');

    bridge.answer('start_ble_ota', () => Promise.reject('固件正在更新'));
    await act(() => result.current.actions.startFileUpdate());
    expect(frame.notify).toHaveBeenLastCalledWith('warm', '固件更新：固件正在更新');
    expect(result.current.state.slots).toEqual([]);
    expect(result.current.state.fileBusy).toBe(false);
  });

  it('starts no upload without a path, and a cancelled dialog keeps the old path', async () => {
    const { result } = setUp();
    await act(() => result.current.actions.startFileUpdate());
    act(() => result.current.actions.setFirmwarePath('/old.bin'));
    await act(() => result.current.actions.pickFirmwareFile());
    expect(result.current.state.firmwarePath).toBe('/old.bin');
    expect(bridge.commands()).not.toContain('start_ble_ota');
  });

  it('a firmware check stores the info and the device version; an update forgets the info', async () => {
    const { result, frame } = setUp();
    bridge.answer('check_firmware_update', () =>
      info({ blocked: true, message: '请先升级到 0.1.5' }),
    );
    await act(() => result.current.actions.checkFirmware('mouse_fw'));
    expect(frame.notify).toHaveBeenLastCalledWith('warm', '请先升级到 0.1.5');
    expect(result.current.state.deviceVersions).toEqual({ mouse_version: '0.1.0+2' });
    expect(result.current.state.firmwareInfos.mouse_fw?.blocked).toBe(true);
    expect(result.current.state.runningProduct).toBeNull();

    bridge.answer('start_cloud_firmware_update', () => ({
      product: 'mouse_fw',
      result: 'done',
      detail: '',
      from_version: '0.1.0+2',
      to_version: '0.2.0',
      slots: [slot(1, true, '0.2.0+1')],
    }));
    await act(() => result.current.actions.updateFirmware('mouse_fw'));
    expect(frame.notify).toHaveBeenLastCalledWith('ok', '固件更新完成');
    expect(result.current.state.deviceVersions).toEqual({ mouse_version: '0.2.0+1' });
    expect(result.current.state.firmwareInfos).toEqual({});
  });

  it("the update's done status forgets the offer, whether it comes before or after the answer", async () => {
    const offer = info({ current_version: '1.0.0', version: '1.3.0' });
    const done = {
      product: 'mouse_fw',
      phase: 'done',
      percent: 100,
      detail: '鼠标固件更新完成',
      info: offer,
    };
    const answer = {
      product: 'mouse_fw',
      result: 'success',
      detail: '',
      from_version: '1.0.0',
      to_version: '1.3.0',
      slots: [],
    };
    for (const doneFirst of [true, false]) {
      const { result, unmount } = setUp();
      bridge.answer('check_firmware_update', () => offer);
      await act(() => result.current.actions.checkFirmware('mouse_fw'));
      expect(result.current.state.firmwareInfos.mouse_fw?.update_available).toBe(true);
      if (doneFirst) act(() => bridge.emit('kestrival:firmware-update', done));
      bridge.answer('start_cloud_firmware_update', () => answer);
      await act(() => result.current.actions.updateFirmware('mouse_fw'));
      if (!doneFirst) act(() => bridge.emit('kestrival:firmware-update', done));
      expect(result.current.state.firmwareInfos).toEqual({});
      expect(result.current.state.firmwareStatus?.phase).toBe('done');
      unmount();
    }
  });

  it('a firmware status event with an info replaces the stored info of its product', async () => {
    const { result } = setUp();
    await settle();
    act(() =>
      bridge.emit('kestrival:firmware-update', {
        product: 'mouse_fw',
        phase: 'available',
        percent: 0,
        detail: '发现新固件',
        info: info({ version: '0.3.0' }),
      }),
    );
    act(() =>
      bridge.emit('kestrival:firmware-update', {
        product: 'mouse_fw',
        phase: 'downloading',
        percent: 20,
        detail: '下载中',
        info: null,
      }),
    );
    expect(result.current.state.firmwareStatus?.detail).toBe('下载中');
    expect(result.current.state.firmwareInfos.mouse_fw?.version).toBe('0.3.0');
  });

  it.each([
    ['saved', true, null, {}],
    ['refused', false, { version: '2.0.0', notes: '', date: null }, { mouse_fw: true }],
  ] as const)(
    "a channel change %s: the old channel's infos go only after the save",
    async (_name, saves, appUpdate, infos) => {
      const { result, frame } = setUp(false, saves);
      bridge.answer('check_app_update', () => ({ version: '2.0.0', notes: '', date: null }));
      bridge.answer('check_firmware_update', () => info());
      await act(() => result.current.actions.checkApp());
      await act(() => result.current.actions.checkFirmware('mouse_fw'));
      act(() => result.current.actions.changeChannel('beta'));
      await settle();
      expect(frame.save).toHaveBeenCalledWith(
        { update_channel: 'beta' },
        undefined,
        expect.any(Function),
      );
      expect(result.current.state.appUpdate).toEqual(appUpdate);
      expect(
        Object.fromEntries(Object.keys(result.current.state.firmwareInfos).map((k) => [k, true])),
      ).toEqual(infos);
    },
  );

  it('saves the trimmed address draft and keeps the draft', async () => {
    const { result, frame } = setUp();
    act(() => result.current.actions.setAddressDraft('  https://updates.example.org  '));
    act(() => result.current.actions.saveAddress());
    expect(frame.save).toHaveBeenCalledWith(
      { cloud_base_url: 'https://updates.example.org' },
      '已保存更新服务地址',
    );
    expect(result.current.state.addressDraft).toBe('  https://updates.example.org  ');
  });

  it('keeps its actions across renders', () => {
    const { result, rerender } = setUp();
    const actions = result.current.actions;
    act(() => actions.setAddressDraft('x'));
    rerender({ debug: true });
    expect(result.current.actions).toBe(actions);
  });
});

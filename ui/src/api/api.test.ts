import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, removeFakeBridge, type FakeBridge } from '../testing/fakeBridge';
import { api, firmwareDialog, isShellPresent, subscribe } from '.';
import type { AppConfig } from './types';

function installBridge(answer: (command: string) => unknown = () => null): FakeBridge {
  const bridge = installFakeBridge();
  bridge.invoke.mockImplementation(async (command) => answer(command));
  return bridge;
}

afterEach(removeFakeBridge);

const someConfig = { theme_mode: 'dark' } as unknown as AppConfig;

// Every method of the gateway, the command it invokes and the exact argument object.
const commandTable: [string, () => Promise<unknown>, string, Record<string, unknown>][] = [
  [
    'touchpadGain write',
    () => api.touchpadGain('AA:BB', 5),
    'touchpad_gain',
    { address: 'AA:BB', gain: 5 },
  ],
  [
    'touchpadGain read',
    () => api.touchpadGain('AA:BB', null),
    'touchpad_gain',
    { address: 'AA:BB', gain: null },
  ],
  ['getHudView', () => api.getHudView(), 'get_hud_view', {}],
  ['getSnapshot', () => api.getSnapshot(), 'get_snapshot', {}],
  ['listRecordings', () => api.listRecordings(), 'list_recordings', {}],
  ['connectDevice', () => api.connectDevice(), 'connect_device', {}],
  ['disconnectDevice', () => api.disconnectDevice(), 'disconnect_device', {}],
  ['wechatAudioOutput', () => api.wechatAudioOutput(), 'wechat_audio_output', {}],
  [
    'installWechatAudioDriver',
    () => api.installWechatAudioDriver(),
    'install_wechat_audio_driver',
    {},
  ],
  ['openWechatDriverPage', () => api.openWechatDriverPage(), 'open_wechat_driver_page', {}],
  ['updateConfig', () => api.updateConfig(someConfig), 'update_config', { config: someConfig }],
  [
    'patchConfig',
    () => api.patchConfig({ debug_mode: true }),
    'patch_config',
    { patch: { debug_mode: true } },
  ],
  [
    'retranscribe default',
    () => api.retranscribe('kestrival-1.wav'),
    'retranscribe_recording',
    { name: 'kestrival-1.wav', autoPaste: false },
  ],
  [
    'retranscribe paste',
    () => api.retranscribe('kestrival-1.wav', true),
    'retranscribe_recording',
    { name: 'kestrival-1.wav', autoPaste: true },
  ],
  [
    'deleteRecording',
    () => api.deleteRecording('kestrival-1.wav'),
    'delete_recording',
    { name: 'kestrival-1.wav' },
  ],
  ['copyText', () => api.copyText('你好'), 'copy_text', { text: '你好' }],
  ['openRecordingsDir', () => api.openRecordingsDir(), 'open_recordings_dir', {}],
  [
    'openAccessibilitySettings',
    () => api.openAccessibilitySettings(),
    'open_accessibility_settings',
    {},
  ],
  [
    'openInputMonitoringSettings',
    () => api.openInputMonitoringSettings(),
    'open_input_monitoring_settings',
    {},
  ],
  ['downloadLocalModel', () => api.downloadLocalModel(), 'download_local_model', {}],
  ['startBleOta', () => api.startBleOta('/fw.bin'), 'start_ble_ota', { firmwarePath: '/fw.bin' }],
  ['enableNativeIme', () => api.enableNativeIme(), 'enable_native_ime', {}],
  ['dismissHud', () => api.dismissHud(), 'dismiss_hud', {}],
  [
    'executeVoiceMacro',
    () => api.executeVoiceMacro('builtin-copy'),
    'execute_voice_macro',
    { macroId: 'builtin-copy' },
  ],
  [
    'testVoiceMacroUtterance',
    () => api.testVoiceMacroUtterance('复制', true),
    'test_voice_macro_utterance',
    { utterance: '复制', execute: true },
  ],
  ['resetDefaultMacros', () => api.resetDefaultMacros(), 'reset_default_macros', {}],
  ['clearLogs', () => api.clearLogs(), 'clear_logs', {}],
  [
    'readDeviceFirmwareVersions',
    () => api.readDeviceFirmwareVersions(),
    'read_device_firmware_versions',
    {},
  ],
  [
    'checkFirmwareUpdate',
    () => api.checkFirmwareUpdate('mouse_fw'),
    'check_firmware_update',
    { product: 'mouse_fw' },
  ],
  [
    'startCloudFirmwareUpdate',
    () => api.startCloudFirmwareUpdate('mouse_fw'),
    'start_cloud_firmware_update',
    { product: 'mouse_fw' },
  ],
  ['checkAppUpdate', () => api.checkAppUpdate(), 'check_app_update', {}],
  ['installAppUpdate', () => api.installAppUpdate(), 'install_app_update', {}],
];

describe('api inside the shell', () => {
  it.each(commandTable)(
    '%s invokes its command with its exact arguments',
    async (_name, call, command, args) => {
      const bridge = installBridge();
      await call();
      expect(bridge.invoke).toHaveBeenCalledTimes(1);
      expect(bridge.invoke.mock.calls[0]).toEqual([command, args]);
      // Keys are exactly those of the table: nothing undefined slipped in.
      expect(Object.keys(bridge.invoke.mock.calls[0][1]).sort()).toEqual(Object.keys(args).sort());
    },
  );

  it('reaches every command of the shell through one method each', () => {
    const methods = new Set(commandTable.map(([name]) => name.split(' ')[0]));
    // Besides the commands, two shell facilities: the file dialog and the report of what was drawn.
    expect([...methods, 'pickFirmwareFile', 'reportDrawn'].sort()).toEqual(Object.keys(api).sort());
    expect(new Set(commandTable.map(([, , command]) => command)).size).toBe(30);
  });

  it.each(commandTable)('%s passes a rejection through unchanged', async (_name, call) => {
    const bridge = installBridge();
    const failure = 'invalid args `gain` for command `touchpad_gain`: 外部错误';
    bridge.invoke.mockImplementationOnce(() => Promise.reject(failure));
    await expect(call()).rejects.toBe(failure);
  });

  it('answers the shell values untouched, and completion-only commands with nothing', async () => {
    const snapshot = { connection_status: 'connected' };
    installBridge((command) =>
      command === 'get_snapshot'
        ? snapshot
        : command === 'open_wechat_driver_page'
          ? 'ignored'
          : null,
    );
    await expect(api.getSnapshot()).resolves.toBe(snapshot);
    await expect(api.openWechatDriverPage()).resolves.toBeUndefined();
    await expect(api.checkAppUpdate()).resolves.toBeNull();
  });

  it('reports what was drawn to the shell, and outside it to nobody', async () => {
    const bridge = installBridge();
    const drawn = { phase: 'done', mode: 'voice' } as const;
    await expect(api.reportDrawn(drawn)).resolves.toBeUndefined();
    expect(bridge.painted.mock.calls).toEqual([[drawn]]);
    expect(bridge.invoke).not.toHaveBeenCalled();
    removeFakeBridge();
    await expect(api.reportDrawn(drawn)).resolves.toBeUndefined();
  });

  it.each([
    ['a path', '/home/u/fw.signed.bin', '/home/u/fw.signed.bin'],
    ['a cancelled dialog', null, null],
    ['a list', ['/a.bin'], null],
    ['a number', 3, null],
  ])('pickFirmwareFile with %s', async (_case, answer, expected) => {
    const bridge = installBridge();
    bridge.pickFile.mockResolvedValueOnce(answer);
    await expect(api.pickFirmwareFile()).resolves.toBe(expected);
    expect(bridge.pickFile).toHaveBeenCalledWith(firmwareDialog);
    expect(firmwareDialog).toEqual({
      title: '选择 Kestrival 签名固件 (.signed.bin)',
      filters: [{ name: 'Signed Firmware', extensions: ['bin'] }],
    });
    expect(bridge.invoke).not.toHaveBeenCalled();
  });
});

describe('isShellPresent', () => {
  it('is read at each call', async () => {
    expect(isShellPresent()).toBe(false);
    await expect(api.touchpadGain('BLE GATT', null)).resolves.toBe(2);
    const bridge = installBridge(() => 6);
    expect(isShellPresent()).toBe(true);
    await expect(api.touchpadGain('BLE GATT', null)).resolves.toBe(6);
    delete window.__KESTRIVAL__;
    expect(isShellPresent()).toBe(false);
    await expect(api.touchpadGain('BLE GATT', null)).resolves.toBe(2);
    expect(bridge.invoke).toHaveBeenCalledTimes(1);
  });

  it('treats a null bridge as absent', () => {
    (window as { __KESTRIVAL__?: unknown }).__KESTRIVAL__ = null;
    expect(isShellPresent()).toBe(false);
  });
});

describe('subscribe', () => {
  it('delivers payloads alone until unsubscribed, then drops the shell listener by name and id', async () => {
    const bridge = installBridge();
    const seen: unknown[] = [];
    const stop = await subscribe('kestrival:hud', (payload) => seen.push(payload));
    expect(bridge.listen).toHaveBeenCalledWith('kestrival:hud', expect.any(Function));
    bridge.emit('kestrival:hud', { phase: 'recording' });
    bridge.emit('kestrival:theme', 'light');
    expect(seen).toEqual([{ phase: 'recording' }]);
    stop();
    stop();
    expect(bridge.unlisten).toHaveBeenCalledTimes(1);
    expect(bridge.unlisten).toHaveBeenCalledWith(
      'kestrival:hud',
      await bridge.listen.mock.results[0].value,
    );
    expect(bridge.listenerCount('kestrival:hud')).toBe(0);
    // A delivery already in flight when the view left is ignored.
    const handler = bridge.listen.mock.calls[0][1] as (payload: unknown) => void;
    handler({ phase: 'done' });
    expect(seen).toHaveLength(1);
  });

  it('answers a no-op outside the shell and never calls the handler', async () => {
    const handler = vi.fn();
    const stop = await subscribe('kestrival:snapshot', handler);
    expect(() => stop()).not.toThrow();
    installBridge().emit('kestrival:snapshot', {});
    expect(handler).not.toHaveBeenCalled();
  });

  it('logs a shell that refuses to drop its listener; the handler is off all the same', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const bridge = installBridge();
    const handler = vi.fn();
    bridge.unlisten.mockRejectedValueOnce('no such listener');
    const stop = await subscribe('kestrival:hud', handler);
    stop();
    await Promise.resolve();
    await Promise.resolve();
    (bridge.listen.mock.calls[0][1] as (payload: unknown) => void)({ phase: 'done' });
    expect(handler).not.toHaveBeenCalled();
    expect(warn.mock.calls).toEqual([['unlisten kestrival:hud: no such listener']]);
    warn.mockRestore();
  });

  it('fails when the shell refuses the listener', async () => {
    const bridge = installBridge();
    bridge.listen.mockRejectedValueOnce('listen refused');
    await expect(subscribe('kestrival:hud', () => {})).rejects.toBe('listen refused');
  });
});

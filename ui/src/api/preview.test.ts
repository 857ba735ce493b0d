import { afterEach, describe, expect, it, vi } from 'vitest';
import { createPreview, previewFailures } from './preview';
import type { AppConfig } from './types';

const now = Date.UTC(2026, 11, 1, 12, 47, 0);

afterEach(() => {
  window.location.hash = '';
});

describe('preview snapshot', () => {
  it.each([
    ['the main page', '', { phase: 'idle', visible: false, level: 0, seconds: 0 }],
    ['the HUD page', '#/hud', { phase: 'recording', visible: true, level: 0.68, seconds: 2.4 }],
    [
      'a HUD sub-route',
      '#/hud/x',
      { phase: 'recording', visible: true, level: 0.68, seconds: 2.4 },
    ],
  ])('from %s', (_page, hash, hud) => {
    window.location.hash = hash;
    const snapshot = createPreview(now).getSnapshot();
    expect(snapshot.hud).toMatchObject(hud);
    expect(snapshot.hud.waveform).toHaveLength(32);
    expect(snapshot.connection_status).toBe('connected');
    expect(snapshot.logs.map((entry) => entry.level)).toEqual([
      'info',
      'success',
      'info',
      'success',
      'info',
    ]);
  });

  it('answers deep copies that cannot change the preview state', () => {
    const preview = createPreview(now);
    const snapshot = preview.getSnapshot();
    snapshot.config.asr.threads = 99;
    snapshot.config.voice_macros[0].triggers.push('x');
    snapshot.logs.length = 0;
    const [hud] = preview.getHudView();
    hud.waveform[0] = 5;
    const recordings = preview.listRecordings();
    recordings[0].transcript.text = 'changed';
    recordings.pop();

    const again = preview.getSnapshot();
    expect(again.config.asr.threads).toBe(4);
    expect(again.config.voice_macros[0].triggers).toEqual(['复制', '拷贝', 'copy']);
    expect(again.logs).toHaveLength(5);
    expect(preview.getHudView()[0].waveform[0]).toBe(0.12);
    expect(preview.listRecordings()).toHaveLength(3);
    expect(preview.listRecordings()[0].transcript.text).toMatch(/^把下午三点/);
  });

  it('takes a copy of the configuration it is given', () => {
    const preview = createPreview(now);
    const config: AppConfig = preview.getSnapshot().config;
    config.theme_mode = 'light';
    preview.updateConfig(config);
    config.theme_mode = 'dark';
    expect(preview.getSnapshot().config.theme_mode).toBe('light');
    expect(preview.getHudView()[1]).toBe('light');
  });
});

describe('preview configuration patch', () => {
  it.each([
    [
      'top-level keys overwrite',
      { debug_mode: true, ble_address: 'AA' },
      { debug_mode: true, ble_address: 'AA', theme_mode: 'system' },
    ],
    [
      'asr is overlaid one level deep',
      { asr: { provider: 'disabled' as const } },
      {
        asr: expect.objectContaining({
          provider: 'disabled',
          threads: 4,
          idle_unload_secs: 300,
          cloud_model: 'whisper-1',
        }),
      },
    ],
    [
      'asr and top-level keys together',
      { theme_mode: 'dark' as const, asr: { threads: 2 } },
      {
        theme_mode: 'dark',
        asr: expect.objectContaining({ provider: 'local_sense_voice', threads: 2 }),
      },
    ],
    ['the macro list is replaced whole', { voice_macros: [] }, { voice_macros: [] }],
  ])('%s', (_case, patch, expected) => {
    const preview = createPreview(now);
    const answer = preview.patchConfig(patch);
    expect(answer.config).toMatchObject(expected);
    expect(preview.getSnapshot().config).toMatchObject(expected);
  });
});

describe('preview touch-pad gain', () => {
  it('reads, writes and follows the connection', () => {
    const preview = createPreview(now);
    expect(preview.touchpadGain('BLE GATT', null)).toBe(2);
    expect(preview.touchpadGain('BLE GATT', 5)).toBe(5);
    expect(preview.touchpadGain('BLE GATT', null)).toBe(5);
    expect(() => preview.touchpadGain('other', null)).toThrow(previewFailures.notConnected);
    preview.disconnectDevice();
    expect(preview.getSnapshot()).toMatchObject({
      connection_status: 'disconnected',
      active_transport: 'none',
    });
    expect(preview.getSnapshot().device?.address).toBe('BLE GATT');
    expect(() => preview.touchpadGain('BLE GATT', 3)).toThrow(previewFailures.notConnected);
    preview.connectDevice();
    expect(preview.touchpadGain('BLE GATT', null)).toBe(5);
  });
});

describe('preview recordings', () => {
  it('lists three, newest first, dated from the load moment', () => {
    const items = createPreview(now).listRecordings();
    expect(items.map((item) => [item.name, item.complete, now - item.modified_ms])).toEqual([
      ['kestrival-20261201-124518-014.wav', true, 2 * 60_000],
      ['kestrival-20261201-121804-013.wav', true, 29 * 60_000],
      ['kestrival-20261201-115022-012.partial.wav', false, 56 * 60_000 + 40_000],
    ]);
    expect(items[0].transcript.updated).toBe(new Date(now - 2 * 60_000).toISOString());
    expect(items[2].transcript).toMatchObject({ status: 'failed', updated: '11:50:22', text: '' });
    expect(items[0].path).toBe('~/recordings/kestrival-20261201-124518-014.wav');
  });

  it.each([
    ['an unknown name', 'kestrival-nothing.wav', 3],
    ['the partial recording', 'kestrival-20261201-115022-012.partial.wav', 2],
  ])('deleting %s', (_case, name, left) => {
    const preview = createPreview(now);
    preview.deleteRecording(name);
    expect(preview.listRecordings()).toHaveLength(left);
    expect(preview.listRecordings().some((item) => item.name === name)).toBe(false);
  });
});

describe('preview answers', () => {
  it('clears the log to one entry', () => {
    const preview = createPreview(now);
    expect(preview.clearLogs().logs).toEqual([
      { time: '00:00:00.000', level: 'info', message: '运行日志已清空' },
    ]);
    expect(preview.getSnapshot().logs).toHaveLength(1);
  });

  it("fills in the caller's words", () => {
    const preview = createPreview(now);
    expect(preview.executeVoiceMacro('builtin-copy')).toBe('预览模式：已模拟执行宏 (builtin-copy)');
    expect(preview.testVoiceMacroUtterance('打开微信', false)).toEqual({
      matched: true,
      executed: false,
      macro_id: 'builtin-open-wechat',
      macro_name: '预览匹配',
      matched_trigger: '打开微信',
      resolved_steps: [],
      message: '预览模式：模拟匹配「打开微信」',
    });
    expect(preview.checkFirmwareUpdate('mouse_fw')).toMatchObject({
      product: 'mouse_fw',
      current_version: '0.1.0+1',
      version: '0.2.0+1',
      artifact: { filename: 'kestrival-0.2.0-signed.bin', size: 1048576, sha256: '0'.repeat(64) },
    });
    expect(preview.startCloudFirmwareUpdate('p')).toMatchObject({
      product: 'p',
      result: 'success',
      slots: [],
    });
    expect(preview.startBleOta().map((slot) => [slot.slot, slot.version, slot.active])).toEqual([
      [0, '1.4.0', true],
      [1, '1.3.2', false],
    ]);
  });

  it('copies text when the page has a clipboard and never fails without one; a refusal is logged', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const preview = createPreview(now);
    const writeText = vi.fn().mockRejectedValue(new Error('denied'));
    vi.stubGlobal('navigator', { clipboard: { writeText } });
    await expect(preview.copyText('内容')).resolves.toBeUndefined();
    expect(writeText).toHaveBeenCalledWith('内容');
    vi.stubGlobal('navigator', {});
    await expect(preview.copyText('内容')).resolves.toBeUndefined();
    vi.unstubAllGlobals();
    expect(warn.mock.calls).toEqual([['preview clipboard: denied']]);
    warn.mockRestore();
  });
});

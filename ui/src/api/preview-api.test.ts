import { describe, expect, it } from 'vitest';
import { api } from '.';

// The gateway outside the shell: every method answers from the demo data.
describe('api in preview mode', () => {
  it.each([
    ['wechatAudioOutput', () => api.wechatAudioOutput(), '请在桌面客户端检测虚拟音频设备'],
    ['installWechatAudioDriver', () => api.installWechatAudioDriver(), '请在桌面客户端安装驱动'],
    ['touchpadGain for another mouse', () => api.touchpadGain('AA:BB', null), '请先连接鼠标'],
  ])('%s fails with its text', async (_name, call, text) => {
    await expect(call()).rejects.toBe(text);
  });

  it.each([
    ['openWechatDriverPage', () => api.openWechatDriverPage(), undefined],
    ['retranscribe', () => api.retranscribe('kestrival-1.wav'), undefined],
    ['openRecordingsDir', () => api.openRecordingsDir(), undefined],
    ['openAccessibilitySettings', () => api.openAccessibilitySettings(), undefined],
    ['openInputMonitoringSettings', () => api.openInputMonitoringSettings(), undefined],
    ['downloadLocalModel', () => api.downloadLocalModel(), undefined],
    ['dismissHud', () => api.dismissHud(), undefined],
    ['installAppUpdate', () => api.installAppUpdate(), undefined],
    [
      'pickFirmwareFile',
      () => api.pickFirmwareFile(),
      'build-ota/firmware/zephyr/zephyr.signed.bin',
    ],
    [
      'readDeviceFirmwareVersions',
      () => api.readDeviceFirmwareVersions(),
      { mouse_version: '0.1.0+1' },
    ],
    [
      'checkAppUpdate',
      () => api.checkAppUpdate(),
      { version: '0.2.0', notes: '预览模式：模拟发现新版本', date: null },
    ],
  ])('%s answers', async (_name, call, expected) => {
    await expect(call()).resolves.toEqual(expected);
  });

  it('answers the HUD view as a pair of the demo HUD and the theme mode', async () => {
    const [hud, theme] = await api.getHudView();
    expect(hud).toMatchObject({
      phase: 'recording',
      mode: 'voice',
      seconds: 2.4,
      note: '按住 SW1 说话，松开自动上屏',
    });
    expect(theme).toBe('system');
  });

  it('enables the input method with the demo status', async () => {
    await expect(api.enableNativeIme()).resolves.toMatchObject({ connected: true, active: false });
  });
});

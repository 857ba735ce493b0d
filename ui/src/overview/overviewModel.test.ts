import { describe, expect, it } from 'vitest';
import { demoSnapshot } from '../api/demo';
import type { AppSnapshot, RecordingItem } from '../api/types';
import {
  connectButtonLabel,
  latestRecordingText,
  macroChips,
  setupBanner,
  setupNeeds,
  signalText,
} from './overviewModel';

function snap(edit: (s: AppSnapshot) => void): AppSnapshot {
  const s = demoSnapshot();
  edit(s);
  return s;
}

describe('overview derivations', () => {
  it.each([
    ['nothing missing', () => {}, null],
    [
      'both permissions, the input method and the model',
      (s: AppSnapshot) => {
        s.permissions.accessibility_granted = false;
        s.permissions.input_monitoring_granted = false;
        s.ime_status.enabled = false;
        s.model_status.installed = false;
      },
      {
        text: '需要授予系统权限，才能在任意应用中自动输入语音文字。',
        accessibility: true,
        inputMonitoring: true,
        ime: false,
        model: false,
      },
    ],
    [
      'the input method and the model',
      (s: AppSnapshot) => {
        s.ime_status.enabled = false;
        s.model_status.runtime_available = false;
      },
      {
        text: '启用 Kestrival 原生语音输入法后，说话即可直接在光标处上字。',
        accessibility: false,
        inputMonitoring: false,
        ime: true,
        model: false,
      },
    ],
    [
      'only the model',
      (s: AppSnapshot) => {
        s.model_status.installed = false;
      },
      {
        text: '准备离线模型和推理环境后，即可断网听写。',
        accessibility: false,
        inputMonitoring: false,
        ime: false,
        model: true,
      },
    ],
    [
      'the model while WeChat dictation is on',
      (s: AppSnapshot) => {
        s.model_status.installed = false;
        s.config.wechat_dictation = true;
      },
      null,
    ],
    [
      'permissions off macOS',
      (s: AppSnapshot) => {
        s.permissions.platform = 'linux';
        s.permissions.accessibility_granted = false;
      },
      null,
    ],
  ])('banner: %s', (_k, edit, banner) =>
    expect(setupBanner(setupNeeds(snap(edit)))).toEqual(banner),
  );

  it('chips: first trigger or name of enabled macros, blanks skipped, at most five', () => {
    const s = snap((x) => {
      x.config.voice_macros = [
        { id: '1', name: '一', enabled: true, triggers: ['打开'], steps: [] },
        { id: '2', name: '二', enabled: false, triggers: ['关'], steps: [] },
        { id: '3', name: '三', enabled: true, triggers: [], steps: [] },
        { id: '4', name: ' ', enabled: true, triggers: [], steps: [] },
        ...['a', 'b', 'c', 'd'].map((t) => ({
          id: t,
          name: t,
          enabled: true,
          triggers: [t],
          steps: [],
        })),
      ];
    });
    expect(macroChips(s)).toEqual(['打开', '三', 'a', 'b', 'c']);
  });

  it.each([
    ['connecting', '取消连接'],
    ['connected', '断开连接'],
    ['recording', '断开连接'],
    ['disconnected', '连接鼠标'],
    ['ota', '连接鼠标'],
  ])('status %s: button %s', (status, label) => expect(connectButtonLabel(status)).toBe(label));

  it.each([
    [0, '未连接'],
    [-52, '-52 dBm'],
    [undefined, '未连接'],
  ])('signal %s', (rssi, text) => expect(signalText(rssi)).toBe(text));

  it('the newest complete recording with text', () => {
    const item = (name: string, modified_ms: number, complete: boolean, text: string) =>
      ({ name, modified_ms, complete, transcript: { text } }) as RecordingItem;
    expect(
      latestRecordingText([
        item('a', 1, true, '旧'),
        item('b', 3, false, '半'),
        item('c', 2, true, '新'),
        item('d', 4, true, '  '),
      ]),
    ).toBe('新');
    expect(latestRecordingText([])).toBeNull();
  });
});

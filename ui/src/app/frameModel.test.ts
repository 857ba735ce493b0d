import { describe, expect, it, vi } from 'vitest';
import { demoSnapshot } from '../api/demo';
import {
  advanceAppUpdate,
  battery,
  configView,
  effectivePage,
  isDebugShortcut,
  isDirty,
  isTypingTarget,
  readFinish,
  statusLabel,
  writeFinish,
} from './frameModel';

const store = (value: string | null) => () =>
  ({ getItem: () => value, setItem: () => {} }) as unknown as Storage;

describe('frame derivations', () => {
  it.each([
    ['disconnected', '未连接'],
    ['connecting', '正在连接'],
    ['connected', '已连接'],
    ['recording', '正在聆听'],
    ['ota', '固件更新中'],
    ['checking', '未连接'],
  ])('status %s reads %s', (status, label) => expect(statusLabel(status)).toBe(label));

  it.each([
    [null, { percent: null, charging: false, low: false, text: '—' }],
    [
      { battery_percent: 20, usb_charging: false, rssi_dbm: 0 },
      { percent: 20, charging: false, low: true, text: '20%' },
    ],
    [
      { battery_percent: 21, usb_charging: false, rssi_dbm: 0 },
      { percent: 21, charging: false, low: false, text: '21%' },
    ],
    [
      { battery_percent: 20, usb_charging: true, rssi_dbm: 0 },
      { percent: 20, charging: true, low: false, text: '20%' },
    ],
    [
      { battery_percent: null, usb_charging: false, rssi_dbm: 0 },
      { percent: null, charging: false, low: false, text: '—' },
    ],
  ])('battery of %j', (status, expected) => expect(battery(status)).toEqual(expected));

  it.each([
    ['logs', false, 'overview'],
    ['history', false, 'overview'],
    ['diagnostics', true, 'diagnostics'],
    ['settings', false, 'settings'],
  ] as const)('page %s with debug %s shows %s', (page, debug, shown) =>
    expect(effectivePage(page, debug)).toBe(shown),
  );

  it.each([
    ['gray', 'gray'],
    ['white', 'white'],
    ['purple', 'black'],
    [null, 'black'],
  ])('a stored finish %s reads %s', (stored, finish) =>
    expect(readFinish(store(stored))).toBe(finish),
  );

  it('storage that throws falls back to black and ignores writes, logging both', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const throwing = () => {
      throw new Error('denied');
    };
    expect(readFinish(throwing)).toBe('black');
    expect(() => writeFinish(throwing, 'gray')).not.toThrow();
    expect(warn.mock.calls).toEqual([['read the finish: denied'], ['store the finish: denied']]);
    warn.mockRestore();
  });

  it.each([
    [{ key: 'd', metaKey: true, ctrlKey: false, shiftKey: true }, true],
    [{ key: 'D', metaKey: false, ctrlKey: true, shiftKey: true }, true],
    [{ key: 'd', metaKey: true, ctrlKey: false, shiftKey: false }, false],
    [{ key: 'd', metaKey: false, ctrlKey: false, shiftKey: true }, false],
    [{ key: 'e', metaKey: true, ctrlKey: false, shiftKey: true }, false],
  ])('shortcut %j is %s', (event, expected) => expect(isDebugShortcut(event)).toBe(expected));

  it.each([
    ['input', '', true],
    ['input', 'text', true],
    ['input', 'search', true],
    ['input', 'number', true],
    ['input', 'password', true],
    ['input', 'range', false],
    ['input', 'checkbox', false],
    ['input', 'radio', false],
    ['input', 'file', false],
    ['textarea', '', true],
    ['select', '', true],
    ['button', '', false],
    ['div', '', false],
  ])('typing target <%s type=%s>: %s', (tag, type, expected) => {
    const element = document.createElement(tag);
    if (type) element.setAttribute('type', type);
    expect(isTypingTarget(element)).toBe(expected);
  });

  it('the client update download counts bytes, holds at 99 and reaches 100 on install', () => {
    const total = 10_000_000;
    let meter = { bytes: 0, percent: 0 as number | null };
    const seen: (number | null)[] = [];
    for (let i = 0; i < 10; i += 1) {
      meter = advanceAppUpdate(meter, { phase: 'downloading', chunk: 1_000_000, total });
      seen.push(meter.percent);
    }
    expect(seen).toEqual([10, 20, 30, 40, 50, 60, 70, 80, 90, 99]);
    expect(advanceAppUpdate(meter, { phase: 'downloading', chunk: 5, total: null })).toBe(meter);
    expect(advanceAppUpdate(meter, { phase: 'downloading', chunk: 5, total: 0 })).toBe(meter);
    expect(advanceAppUpdate(meter, { phase: 'installing' }).percent).toBe(100);
  });

  it('the settings view overlays the drafts and a draft typed back is clean', () => {
    const config = demoSnapshot().config;
    const view = configView(config, {
      cloud: { cloud_model: 'x' },
      local: { threads: 8 },
      debug: { recordings_dir: '/r' },
    });
    expect([
      view.asr.cloud_model,
      view.asr.threads,
      view.recordings_dir,
      view.asr.provider,
    ]).toEqual(['x', 8, config.recordings_dir, config.asr.provider]);
    expect(isDirty({ cloud_model: 'x' }, config.asr)).toBe(true);
    expect(isDirty({ cloud_model: config.asr.cloud_model }, config.asr)).toBe(false);
  });
});

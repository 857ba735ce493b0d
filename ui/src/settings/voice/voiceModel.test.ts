import { describe, expect, it } from 'vitest';
import type { ImeStatus } from '../../api/types';
import {
  imeStatusText,
  modelPill,
  normalizeLocal,
  parseIdleSecs,
  parseThreads,
  parseWorkerPython,
} from './voiceModel';

const ime = (over: Partial<ImeStatus>): ImeStatus => ({
  supported: true,
  installed: true,
  registered: true,
  enabled: true,
  active: false,
  connected: true,
  detail: '',
  ...over,
});

describe('voice tab rules', () => {
  it.each([
    [ime({ installed: false }), '系统输入法组件未安装'],
    [ime({ registered: false }), '输入法已安装，等待系统注册'],
    [ime({ enabled: false }), '尚未在系统中启用 Kestrival 语音输入法'],
    [ime({ connected: false }), '原生输入法已启用，首次说话时将自动激活'],
    [ime({}), '原生输入法已就绪，说话时将在光标处直接出字'],
  ])('input method status %#', (status, text) => expect(imeStatusText(status)).toBe(text));

  it.each([
    [true, true, 'ok', '离线包已就绪'],
    [true, false, 'warm', '本地运行时不可用'],
    [false, true, 'warm', '未下载 · 约 230 MB'],
  ])('model installed %s runtime %s', (installed, runtime, tone, text) =>
    expect(
      modelPill({ installed, runtime_available: runtime, model_dir: '', runtime_hint: '' }),
    ).toEqual({ tone, text }),
  );

  it.each([
    ['', 1, 0],
    ['0', 1, 0],
    ['abc', 1, 0],
    ['6', 6, 6],
    ['-3', 1, 0],
  ])('field text %j gives threads %s and idle %s', (text, threads, idle) => {
    expect(parseThreads(text)).toBe(threads);
    expect(parseIdleSecs(text)).toBe(idle);
  });

  it.each([
    ['', null],
    ['   ', null],
    ['  /opt/venv/bin/python ', '/opt/venv/bin/python'],
    ['/Users/a b/python', '/Users/a b/python'],
  ])('interpreter %j saves as %j', (text, saved) => {
    expect(parseWorkerPython(text)).toBe(saved);
    expect(normalizeLocal({ worker_python: text })).toEqual({ worker_python: saved });
  });
});

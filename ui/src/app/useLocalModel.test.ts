import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, removeFakeBridge, type FakeBridge } from '../testing/fakeBridge';
import { useLocalModel } from './useLocalModel';

let bridge: FakeBridge;
beforeEach(() => {
  bridge = installFakeBridge();
});
afterEach(() => removeFakeBridge());

const answered = (): unknown => null;
const refused = (): unknown => Promise.reject('磁盘已满');

describe('useLocalModel', () => {
  it.each([
    ['user mode', false, answered, ['ok', '本地离线识别已就绪']],
    ['debug mode', true, answered, ['ok', 'SenseVoiceSmall INT8 推理进程已加载模型']],
    ['refused', false, refused, ['warm', '准备离线语音失败：磁盘已满']],
  ] as const)(
    '%s: the preparation clears the toast, is busy until it ends and reports',
    async (_name, debug, outcome, toast) => {
      const notify = vi.fn();
      const clearToast = vi.fn();
      const release = bridge.hold('download_local_model');
      const { result } = renderHook(() => useLocalModel(notify, clearToast, debug));
      let done!: Promise<void>;
      act(() => void (done = result.current.download()));
      expect(clearToast).toHaveBeenCalledOnce();
      expect(result.current.downloading).toBe(true);
      release(outcome());
      await act(() => done);
      expect(result.current.downloading).toBe(false);
      expect(notify).toHaveBeenCalledWith(...toast);
    },
  );

  it('keeps the last progress event after the preparation ended', async () => {
    const { result } = renderHook(() =>
      useLocalModel(
        () => {},
        () => {},
        false,
      ),
    );
    await act(async () => {});
    act(() =>
      bridge.emit('kestrival:model-progress', {
        percent: 40,
        detail: '下载模型',
        stage: 'download',
      }),
    );
    act(() =>
      bridge.emit('kestrival:model-progress', { percent: 100, detail: '已就绪', stage: 'done' }),
    );
    expect(result.current.progress).toEqual({ percent: 100, detail: '已就绪' });
  });
});

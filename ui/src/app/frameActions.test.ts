import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { demoSnapshot } from '../api/demo';
import type { ConnectionStatus } from '../api/types';
import { installFakeBridge, removeFakeBridge, type FakeBridge } from '../testing/fakeBridge';
import { useFrameActions, type FrameActionsInput } from './frameActions';
import type { SaveFn } from './saveQueue';

let bridge: FakeBridge;
beforeEach(() => {
  bridge = installFakeBridge();
  bridge.answer('get_snapshot', () => demoSnapshot());
});
afterEach(() => removeFakeBridge());

function setUp(status: ConnectionStatus, save: SaveFn = vi.fn(async () => {})) {
  const input: Omit<FrameActionsInput, 'status'> = {
    save,
    notify: vi.fn(),
    clearToast: vi.fn(),
    acceptSnapshot: vi.fn(),
    acceptAnswer: vi.fn(async (request: () => Promise<unknown>) => void (await request())),
    refreshSnapshot: vi.fn(async () => {}),
    downloadModel: vi.fn(async () => {}),
    leaveDebugPages: vi.fn(),
  };
  const hook = renderHook(({ now }) => useFrameActions({ ...input, status: now }), {
    initialProps: { now: status },
  });
  return { ...hook, input };
}

describe('the frame actions', () => {
  it('keep their identity across renders and toggle the connection by the latest status', async () => {
    const { result, rerender } = setUp('disconnected');
    const first = result.current;
    const cases: [ConnectionStatus, string][] = [
      ['connected', 'disconnect_device'],
      ['recording', 'disconnect_device'],
      ['connecting', 'disconnect_device'],
      ['ota', 'connect_device'],
      ['disconnected', 'connect_device'],
    ];
    for (const [now, command] of cases) {
      rerender({ now });
      expect(result.current).toBe(first);
      bridge.invoke.mockClear();
      await act(() => result.current.connectToggle());
      expect(bridge.commands(), now).toEqual([command, 'get_snapshot']);
    }
  });

  it('leaving debug mode moves off the debug pages first, entering does not', () => {
    const { result, input } = setUp('connected');
    act(() => result.current.toggleDebug(true));
    expect(input.leaveDebugPages).not.toHaveBeenCalled();
    act(() => result.current.toggleDebug(false));
    expect(input.leaveDebugPages).toHaveBeenCalledOnce();
    expect(input.save).toHaveBeenNthCalledWith(1, { debug_mode: true }, '已进入调试模式');
    expect(input.save).toHaveBeenNthCalledWith(2, { debug_mode: false }, '已返回标准模式');
  });

  it.each([
    ['answered', true, 'resolves'],
    ['refused', false, 'rejects'],
  ] as const)("the panels' save %s: it %s", async (_name, succeeds, outcome) => {
    const save: SaveFn = async (_patch, _text, onSuccess) => {
      if (succeeds) onSuccess?.();
    };
    const { result } = setUp('connected', save);
    const saved = result.current.saveOrReject({ voice_macros_enabled: false }, '已保存');
    if (outcome === 'resolves') await expect(saved).resolves.toBeUndefined();
    else await expect(saved).rejects.toThrow('保存失败');
  });
});

import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { demoSnapshot } from '../api/demo';
import { installFakeBridge, removeFakeBridge, type FakeBridge } from '../testing/fakeBridge';
import { useSaveQueue } from './useSaveQueue';

let bridge: FakeBridge;
beforeEach(() => {
  bridge = installFakeBridge();
});
afterEach(() => removeFakeBridge());

describe('useSaveQueue', () => {
  it('is saving while a patch is under way, and the answer replaces the snapshot', async () => {
    const accept = vi.fn();
    const notify = vi.fn();
    const answer = demoSnapshot();
    const release = bridge.hold('patch_config');
    const { result, rerender } = renderHook(() => useSaveQueue(accept, notify));
    const save = result.current.save;
    let done!: Promise<void>;
    act(() => void (done = save({ show_hud_on_record: false }, '已保存')));
    expect(result.current.saving).toBe(true);
    await act(async () => {});
    release(answer);
    await act(() => done);
    expect(result.current.saving).toBe(false);
    expect(accept).toHaveBeenCalledWith(answer);
    expect(notify).toHaveBeenCalledWith('ok', '已保存');
    rerender();
    expect(result.current.save).toBe(save);
  });
});

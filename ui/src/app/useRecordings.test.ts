import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { RecordingItem } from '../api/types';
import { installFakeBridge, removeFakeBridge, type FakeBridge } from '../testing/fakeBridge';
import { useRecordings } from './useRecordings';

let bridge: FakeBridge;
beforeEach(() => {
  bridge = installFakeBridge();
});
afterEach(() => removeFakeBridge());

const settle = () => act(async () => {});
const item = (name: string) =>
  ({
    name,
    path: '',
    seconds: 1,
    bytes: 1,
    complete: true,
    modified_ms: 1,
    transcript: {
      text: '',
      seconds: 0,
      elapsed_ms: 0,
      status: 'done',
      model: '',
      updated: '',
      error: null,
    },
  }) as RecordingItem;
const names = (list: RecordingItem[]) => list.map((r) => r.name);

describe('useRecordings', () => {
  it('loads only in debug mode and reloads on every change event', async () => {
    bridge.answer('list_recordings', () => [item('a')]);
    const { result, rerender } = renderHook(({ debug }) => useRecordings(debug), {
      initialProps: { debug: false },
    });
    await settle();
    act(() => bridge.emit('kestrival:recordings-changed', null));
    expect(bridge.commands()).toEqual([]);

    rerender({ debug: true });
    await settle();
    expect(names(result.current.recordings)).toEqual(['a']);
    bridge.answer('list_recordings', () => [item('b'), item('a')]);
    act(() => bridge.emit('kestrival:recordings-changed', null));
    await settle();
    expect(names(result.current.recordings)).toEqual(['b', 'a']);
    expect(bridge.commands()).toEqual(['list_recordings', 'list_recordings']);
  });

  it('empties the list when debug mode ends and drops the answer still in flight', async () => {
    bridge.answer('list_recordings', () => [item('a')]);
    const { result, rerender } = renderHook(({ debug }) => useRecordings(debug), {
      initialProps: { debug: true },
    });
    await settle();
    const release = bridge.hold('list_recordings');
    act(() => void result.current.reload());
    rerender({ debug: false });
    release([item('late')]);
    await settle();
    expect(result.current.recordings).toEqual([]);
    expect(bridge.listenerCount('kestrival:recordings-changed')).toBe(0);
  });

  it('a failed load keeps the old list, is logged, and its reload never rejects', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    bridge.answer('list_recordings', () => [item('a')]);
    const { result } = renderHook(() => useRecordings(true));
    await settle();
    bridge.answer('list_recordings', () => Promise.reject('语音历史仅在调试模式中可用'));
    await act(() => result.current.reload());
    expect(names(result.current.recordings)).toEqual(['a']);
    expect(warn.mock.calls).toEqual([['list_recordings: 语音历史仅在调试模式中可用']]);
    warn.mockRestore();
  });
});

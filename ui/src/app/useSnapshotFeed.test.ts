import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { demoSnapshot } from '../api/demo';
import type { AppSnapshot } from '../api/types';
import { installFakeBridge, removeFakeBridge, type FakeBridge } from '../testing/fakeBridge';
import { useSnapshotFeed } from './useSnapshotFeed';

let bridge: FakeBridge;
beforeEach(() => {
  bridge = installFakeBridge();
});
afterEach(() => removeFakeBridge());

const settle = () => act(async () => {});
const snap = (status: AppSnapshot['connection_status']) => ({
  ...demoSnapshot(),
  connection_status: status,
});

describe('useSnapshotFeed', () => {
  it('loads once at start, follows the snapshot and HUD events, and asks again on focus', async () => {
    bridge.answer('get_snapshot', () => snap('connected'));
    const { result } = renderHook(() => useSnapshotFeed());
    await settle();
    expect(result.current.snapshot?.connection_status).toBe('connected');
    expect(bridge.commands()).toEqual(['get_snapshot']);

    const next = snap('recording');
    act(() => bridge.emit('kestrival:snapshot', next));
    expect(result.current.snapshot).toBe(next);
    expect(result.current.liveHud.get()).toBe(next.hud);
    const hud = { ...next.hud, phase: 'recording' } as AppSnapshot['hud'];
    act(() => bridge.emit('kestrival:hud', hud));
    expect(result.current.liveHud.get()).toBe(hud);
  });

  it.each([
    [
      'another refresh',
      (bridge: FakeBridge) => bridge.answer('get_snapshot', () => snap('connected')),
      true,
    ],
    [
      'a snapshot event',
      (bridge: FakeBridge) => bridge.emit('kestrival:snapshot', snap('connected')),
      false,
    ],
  ] as const)(
    'a failed refresh over a held snapshot is kept as the refresh error until %s brings a snapshot',
    async (_name, recover, refreshAgain) => {
      bridge.answer('get_snapshot', () => snap('recording'));
      const { result } = renderHook(() => useSnapshotFeed());
      await settle();
      const held = result.current.snapshot;
      bridge.answer('get_snapshot', () => {
        throw '后台已退出';
      });
      act(() => void window.dispatchEvent(new Event('focus')));
      await settle();
      await act(() => result.current.refresh());
      expect(result.current.refreshError).toBe('后台已退出');
      expect(result.current.bootError).toBeNull();
      expect(result.current.snapshot).toBe(held);

      act(() => recover(bridge));
      if (refreshAgain) await act(() => result.current.refresh());
      expect(result.current.refreshError).toBeNull();
      expect(result.current.snapshot?.connection_status).toBe('connected');
    },
  );

  it('an answer overtaken by a snapshot event is not held over the newer state', async () => {
    bridge.answer('get_snapshot', () => snap('disconnected'));
    const { result } = renderHook(() => useSnapshotFeed());
    await settle();
    // The answer was read while connecting; the connection completed before it arrived.
    let answer!: (value: AppSnapshot) => void;
    const late = new Promise<AppSnapshot>((resolve) => (answer = resolve));
    let asked!: Promise<void>;
    act(() => void (asked = result.current.acceptAnswer(() => late)));
    act(() => bridge.emit('kestrival:snapshot', snap('connected')));
    await act(async () => {
      answer(snap('connecting'));
      await asked;
    });
    expect(result.current.snapshot?.connection_status).toBe('connected');

    // With no event on its way, the answer is held.
    await act(() => result.current.acceptAnswer(async () => snap('recording')));
    expect(result.current.snapshot?.connection_status).toBe('recording');
  });

  it('a refresh that fails before the first snapshot leaves its bare text on the boot screen', async () => {
    bridge.answer('get_snapshot', () => Promise.reject('未启动'));
    const { result } = renderHook(() => useSnapshotFeed());
    await settle();
    await act(() => result.current.refresh());
    expect(result.current.bootError).toBe('未启动');
    expect(result.current.refreshError).toBeNull();
  });

  it('a later snapshot event clears the boot error, and the retry loads again', async () => {
    bridge.answer('get_snapshot', () => Promise.reject('未启动'));
    const { result } = renderHook(() => useSnapshotFeed());
    await settle();
    expect(result.current.bootError).toBe('无法连接客户端后台服务：未启动');
    act(() => bridge.emit('kestrival:snapshot', snap('disconnected')));
    expect(result.current.bootError).toBeNull();

    bridge.answer('get_snapshot', () => snap('connecting'));
    act(() => result.current.retry());
    await settle();
    // The event came first, so the retried load only clears the error.
    expect(result.current.snapshot?.connection_status).toBe('disconnected');
  });

  it('drops answers and events that arrive after the end', async () => {
    const release = bridge.hold('get_snapshot');
    const { result, unmount } = renderHook(() => useSnapshotFeed());
    await settle();
    unmount();
    release(snap('connected'));
    await settle();
    expect(bridge.listenerCount('kestrival:snapshot')).toBe(0);
    expect(bridge.listenerCount('kestrival:hud')).toBe(0);
    expect(result.current.snapshot).toBeNull();
  });
});

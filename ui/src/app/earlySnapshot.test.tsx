// A start that opens on the snapshot the page asked for as it started (main.tsx), before the
// window's view had loaded.
import { act, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { demoSnapshot } from '../api/demo';
import type { AppSnapshot } from '../api/types';
import { appBridgeEachTest } from '../testing/appBridge';
import App from './App';

const early = vi.hoisted(() => ({
  answered: null as AppSnapshot | null,
  pending: null as Promise<AppSnapshot> | null,
}));
vi.mock('../api/earlySnapshot', () => ({
  earlySnapshot: { answered: () => early.answered, pending: () => early.pending },
}));

const bridge = appBridgeEachTest();
afterEach(() => {
  early.answered = null;
  early.pending = null;
});

const settle = () => act(async () => {});
// The overview offers to cancel a connection only while one is under way.
const snap = (connection_status: AppSnapshot['connection_status']) => ({
  ...demoSnapshot(),
  connection_status,
});
const cancelOffered = () => screen.queryAllByRole('button', { name: '取消连接' }).length > 0;

describe('the early snapshot', () => {
  it('already answered: the first render is the overview, and the view asks again', async () => {
    early.answered = snap('connecting');
    early.pending = Promise.resolve(early.answered);
    const release = bridge().hold('get_snapshot');
    render(<App />);
    expect(screen.getByRole('navigation', { name: '主导航' })).toBeTruthy();
    expect(screen.queryByText('正在启动…')).toBeNull();
    expect(cancelOffered()).toBe(true);
    await settle();
    expect(
      bridge()
        .commands()
        .filter((command) => command === 'get_snapshot'),
    ).toHaveLength(1);
    release(snap('disconnected'));
    await settle();
    expect(cancelOffered()).toBe(false);
  });

  it('still on its way: it shows when it comes, and the view’s own answer replaces it', async () => {
    let answer!: (snapshot: AppSnapshot) => void;
    early.pending = new Promise((resolve) => (answer = resolve));
    const release = bridge().hold('get_snapshot');
    render(<App />);
    expect(screen.getByText('正在启动…')).toBeTruthy();
    await act(async () => answer(snap('connecting')));
    expect(cancelOffered()).toBe(true);
    release(snap('disconnected'));
    await settle();
    expect(cancelOffered()).toBe(false);
  });
});

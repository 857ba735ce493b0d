import { act, renderHook } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { FINISH_KEY, type Page } from './frameModel';
import {
  frameReducer,
  initialFrameState,
  useFrameState,
  type FrameAction,
  type FrameState,
} from './frameState';

const start = initialFrameState('black');
const run = (actions: FrameAction[], from: FrameState = start) =>
  actions.reduce(frameReducer, from);

describe('the frame state', () => {
  it.each<[string, FrameAction[], Partial<FrameState>]>([
    [
      'navigating keeps the settings tab',
      [
        { type: 'selectTab', tab: 'device' },
        { type: 'navigate', page: 'macros' },
      ],
      { page: 'macros', settingsTab: 'device' },
    ],
    [
      'the preferences button also picks the tab',
      [
        { type: 'selectTab', tab: 'general' },
        { type: 'navigate', page: 'settings', tab: 'voice' },
      ],
      { page: 'settings', settingsTab: 'voice' },
    ],
    [
      'the kept views and the pointed part stay across pages and leaving debug mode',
      [
        { type: 'keepHistoryView', view: { search: 'ble', filter: 'partial' } },
        { type: 'keepLogsView', view: { search: 'lc3', level: 'warn' } },
        { type: 'focusPart', part: 'sw2' },
        { type: 'navigate', page: 'logs' },
        { type: 'leaveDebugPages' },
      ],
      {
        page: 'overview',
        historyView: { search: 'ble', filter: 'partial' },
        logsView: { search: 'lc3', level: 'warn' },
        focusPart: 'sw2',
      },
    ],
  ])('%s', (_name, actions, expected) => {
    expect(run(actions)).toMatchObject(expected);
  });

  it.each<[Page, Page]>([
    ['history', 'overview'],
    ['diagnostics', 'overview'],
    ['logs', 'overview'],
    ['macros', 'macros'],
    ['settings', 'settings'],
  ])('leaving debug mode from %s shows %s', (page, shown) => {
    expect(run([{ type: 'navigate', page }, { type: 'leaveDebugPages' }]).page).toBe(shown);
  });

  it('a draft update sees the latest draft, so a save clears only what it sent', () => {
    const sent = { cloud_model: 'whisper-1' };
    const edited = run([{ type: 'updateDraft', kind: 'cloud', update: () => sent }]);
    const cleared = run(
      [{ type: 'updateDraft', kind: 'cloud', update: (d) => (d === sent ? {} : d) }],
      edited,
    );
    expect(cleared.drafts.cloud).toEqual({});
    const again = run(
      [
        { type: 'updateDraft', kind: 'cloud', update: (d) => ({ ...d, cloud_model: 'whisper-2' }) },
        { type: 'updateDraft', kind: 'cloud', update: (d) => (d === sent ? {} : d) },
      ],
      edited,
    );
    expect(again.drafts).toEqual({ cloud: { cloud_model: 'whisper-2' }, local: {}, debug: {} });
  });

  it('reads the finish at start, stores every choice, and keeps its operations across renders', () => {
    const stored = new Map([[FINISH_KEY, 'white']]);
    const storage = {
      getItem: (k: string) => stored.get(k) ?? null,
      setItem: (k: string, v: string) => void stored.set(k, v),
    } as Storage;
    const provide = () => storage;
    const { result, rerender } = renderHook(() => useFrameState(provide));
    expect(result.current[0].finish).toBe('white');
    const ops = result.current[1];
    act(() => ops.chooseFinish('gray'));
    rerender();
    expect(result.current[0].finish).toBe('gray');
    expect(stored.get(FINISH_KEY)).toBe('gray');
    expect(result.current[1]).toBe(ops);
  });
});

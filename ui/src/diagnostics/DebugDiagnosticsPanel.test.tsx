import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { demoSnapshot } from '../api/demo';
import type { AppSnapshot } from '../api/types';
import { installFakeBridge, removeFakeBridge, type FakeBridge } from '../testing/fakeBridge';
import DebugDiagnosticsPanel from './DebugDiagnosticsPanel';

let bridge: FakeBridge;
let visibility: DocumentVisibilityState = 'visible';
beforeEach(() => {
  bridge = installFakeBridge();
  visibility = 'visible';
  vi.spyOn(document, 'visibilityState', 'get').mockImplementation(() => visibility);
});
afterEach(() => {
  cleanup();
  removeFakeBridge();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

function snapshot(): AppSnapshot {
  const snap = structuredClone(demoSnapshot());
  snap.config.asr.cloud_api_key = 'sk-secret-value';
  snap.ime_status.supported = true;
  return snap;
}

function mount(snap = snapshot()) {
  const onRefreshSnapshot = vi.fn(async () => {});
  const onNotify = vi.fn();
  const utils = render(
    <DebugDiagnosticsPanel
      snap={snap}
      recordings={[]}
      onRefreshSnapshot={onRefreshSnapshot}
      onReconnect={async () => null}
      onOpenLogs={() => {}}
      onNotify={onNotify}
    />,
  );
  return { onRefreshSnapshot, onNotify, ...utils };
}

const setVisibility = (state: DocumentVisibilityState) => {
  visibility = state;
  act(() => void document.dispatchEvent(new Event('visibilitychange')));
};

describe('DebugDiagnosticsPanel polling', () => {
  it('refreshes once a second only while visible and polling', () => {
    vi.useFakeTimers();
    const { onRefreshSnapshot, unmount } = mount();
    expect(onRefreshSnapshot).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(3000));
    expect(onRefreshSnapshot).toHaveBeenCalledTimes(3);
    setVisibility('hidden');
    act(() => vi.advanceTimersByTime(5000));
    expect(onRefreshSnapshot).toHaveBeenCalledTimes(3);
    setVisibility('visible');
    expect(onRefreshSnapshot).toHaveBeenCalledTimes(4);
    act(() => vi.advanceTimersByTime(1000));
    expect(onRefreshSnapshot).toHaveBeenCalledTimes(5);
    fireEvent.click(screen.getByRole('button', { name: '实时轮询 1s' }));
    act(() => vi.advanceTimersByTime(5000));
    expect(onRefreshSnapshot).toHaveBeenCalledTimes(5);
    fireEvent.click(screen.getByRole('button', { name: '已暂停轮询' }));
    unmount();
    act(() => vi.advanceTimersByTime(5000));
    expect(onRefreshSnapshot).toHaveBeenCalledTimes(5);
  });
});

describe('DebugDiagnosticsPanel actions', () => {
  it('copies a redacted report', async () => {
    const { onNotify } = mount();
    fireEvent.click(screen.getByRole('button', { name: '导出诊断 JSON' }));
    await act(async () => {});
    const [command, args] = bridge.invoke.mock.calls.find(([c]) => c === 'copy_text')!;
    expect(command).toBe('copy_text');
    const text = String(args.text);
    expect(text).not.toContain('sk-secret-value');
    const report = JSON.parse(text);
    expect(report.snapshot.config.asr.cloud_api_key).toBe('***REDACTED***');
    expect(report.recordings_summary).toEqual({ total: 0, complete: 0, partial: 0 });
    expect(onNotify).toHaveBeenCalledWith('ok', '已复制 完整工程诊断报告 JSON（已脱敏 API Key）');
    expect(screen.getByRole('button', { name: '已复制 JSON' })).toBeTruthy();
  });

  it('shows a failed copy as a warm notice', async () => {
    bridge.answer('copy_text', () => Promise.reject('剪贴板不可用'));
    const { onNotify } = mount();
    fireEvent.click(screen.getByRole('button', { name: '导出诊断 JSON' }));
    await act(async () => {});
    expect(onNotify).toHaveBeenCalledWith('warm', '复制失败：剪贴板不可用');
  });

  it('swallows Enter while capturing and counts SW3, SW4 and the wheel', () => {
    mount();
    fireEvent.click(screen.getByRole('button', { name: '开始捕获' }));
    const enter = new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true });
    screen.getByRole('button', { name: '清零' }).dispatchEvent(enter);
    expect(enter.defaultPrevented).toBe(true);
    fireEvent.keyDown(window, { key: 'Backspace' });
    fireEvent.wheel(window, { deltaY: -3.4 });
    fireEvent.wheel(window, { deltaY: 0, deltaX: 5 });
    fireEvent.wheel(window, { deltaY: 10 });
    expect(screen.getByText('HID 0x28 (Enter) · 1 次')).toBeTruthy();
    expect(screen.getByText('HID 0x2A (Backspace) · 1 次')).toBeTruthy();
    expect(screen.getByText('↑ 1 / ↓ 1')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: '清零' }));
    expect(screen.getByText('计数已重置')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: '停止捕获' }));
    const later = new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true });
    window.dispatchEvent(later);
    expect(later.defaultPrevented).toBe(false);
  });

  it('offers the input-method re-registration only when supported', () => {
    const snap = snapshot();
    snap.ime_status.supported = false;
    mount(snap);
    expect(screen.queryByRole('button', { name: '重新注册原生 IME' })).toBeNull();
  });

  it('shows the inspector JSON without the key', () => {
    mount();
    fireEvent.click(screen.getByRole('button', { name: /实时 AppSnapshot JSON 检视器/ }));
    const block = document.querySelector('.diag-json')!;
    expect(block.textContent).toContain('***REDACTED***');
    expect(block.textContent).not.toContain('sk-secret-value');
  });
});

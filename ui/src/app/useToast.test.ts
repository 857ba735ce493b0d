import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, removeFakeBridge } from '../testing/fakeBridge';
import { useToast } from './useToast';

beforeEach(() => {
  installFakeBridge();
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
  removeFakeBridge();
});

describe('useToast', () => {
  it('an ok toast goes after 3200 ms, a warm one stays, a newer one replaces it', () => {
    const { result } = renderHook(() => useToast());
    const shown = () =>
      result.current.toast && `${result.current.toast.tone} ${result.current.toast.text}`;
    act(() => result.current.notify('ok', '已保存'));
    act(() => vi.advanceTimersByTime(3100));
    expect(shown()).toBe('ok 已保存');
    act(() => vi.advanceTimersByTime(200));
    expect(shown()).toBeNull();

    act(() => result.current.notify('warm', '保存失败：只读'));
    act(() => vi.advanceTimersByTime(60_000));
    expect(shown()).toBe('warm 保存失败：只读');

    act(() => result.current.notify('ok', '第一条'));
    act(() => vi.advanceTimersByTime(2000));
    act(() => result.current.notify('ok', '第二条'));
    act(() => vi.advanceTimersByTime(2000));
    expect(shown()).toBe('ok 第二条');
    act(() => result.current.clearToast());
    expect(shown()).toBeNull();
  });

  it('hands out the same functions on every render', () => {
    const { result, rerender } = renderHook(() => useToast());
    const { notify, clearToast } = result.current;
    act(() => notify('ok', '一'));
    rerender();
    expect(result.current.notify).toBe(notify);
    expect(result.current.clearToast).toBe(clearToast);
  });
});

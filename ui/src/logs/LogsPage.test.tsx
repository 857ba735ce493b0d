import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { demoSnapshot } from '../api/demo';
import type { LogEntry } from '../api/types';
import { installFakeBridge, removeFakeBridge, type FakeBridge } from '../testing/fakeBridge';
import LogsPage from './LogsPage';

let bridge: FakeBridge;
beforeEach(() => {
  bridge = installFakeBridge();
});
afterEach(() => {
  cleanup();
  removeFakeBridge();
});

const logs: LogEntry[] = [
  { time: '10:00:00.001', level: 'info', message: '<i>BLE</i> 已连接' },
  { time: '10:00:01.002', level: 'error', message: 'LC3 解码失败' },
];

function mount() {
  const onSnapshot = vi.fn();
  const onNotify = vi.fn();
  render(
    <LogsPage
      snap={{ ...demoSnapshot(), logs }}
      onSnapshot={onSnapshot}
      onNotify={onNotify}
      onClearToast={() => {}}
      onNavigate={() => {}}
    />,
  );
  return { onSnapshot, onNotify };
}

describe('LogsPage', () => {
  it('shows the entries as text with level pills and copies the visible ones', async () => {
    mount();
    expect(screen.getByText('<i>BLE</i> 已连接')).toBeTruthy();
    expect(document.querySelector('.log-row i')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'ERROR (1)' }));
    expect(screen.queryByText('<i>BLE</i> 已连接')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: '复制日志' }));
    await act(async () => {});
    expect(bridge.invoke).toHaveBeenCalledWith('copy_text', {
      text: '10:00:01.002 [ERROR] LC3 解码失败',
    });
    expect(screen.getByRole('button', { name: '已复制' })).toBeTruthy();
  });

  it('clears through the shell and hands the new snapshot to the frame', async () => {
    const cleared = { ...demoSnapshot(), logs: [] };
    bridge.answer('clear_logs', () => cleared);
    const { onSnapshot, onNotify } = mount();
    fireEvent.click(screen.getByRole('button', { name: '清空' }));
    await act(async () => {});
    expect(onSnapshot).toHaveBeenCalledWith(cleared);
    expect(onNotify).toHaveBeenCalledWith('ok', '运行日志已清空');
  });
});

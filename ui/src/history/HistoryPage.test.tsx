import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { RecordingItem, TranscriptRecord } from '../api/types';
import { installFakeBridge, removeFakeBridge, type FakeBridge } from '../testing/fakeBridge';
import { demoSnapshot } from '../api/demo';
import HistoryPage from './HistoryPage';

let bridge: FakeBridge;
beforeEach(() => {
  bridge = installFakeBridge();
});
afterEach(() => {
  cleanup();
  removeFakeBridge();
  vi.useRealTimers();
});

const rec = (name: string, complete: boolean, t: Partial<TranscriptRecord>): RecordingItem => ({
  name,
  path: `/rec/${name}`,
  seconds: 1.5,
  bytes: 4096,
  complete,
  modified_ms: 0,
  transcript: {
    text: '',
    seconds: 1.5,
    elapsed_ms: 120,
    status: 'done',
    model: 'SenseVoice',
    updated: '',
    error: null,
    ...t,
  },
});

const items = [
  rec('b.wav', true, { text: '<b>第二句</b>', status: 'processing' }),
  rec('a.wav.partial', false, { status: 'failed' }),
];

function mount(recordings = items) {
  const onReload = vi.fn();
  const onNotify = vi.fn();
  render(
    <HistoryPage
      snap={demoSnapshot()}
      recordings={recordings}
      onReloadRecordings={onReload}
      onNotify={onNotify}
      onClearToast={() => {}}
    />,
  );
  return { onReload, onNotify };
}

const settle = () => act(async () => {});

describe('HistoryPage', () => {
  it('lists the recordings in order with their state and texts as text', () => {
    mount();
    const cards = document.querySelectorAll('article');
    expect([...cards].map((c) => c.getAttribute('data-recording'))).toEqual([
      'b.wav',
      'a.wav.partial',
    ]);
    expect(screen.getByText('<b>第二句</b>')).toBeTruthy();
    expect(document.querySelector('article b')).toBeNull();
    expect(screen.getByText('转写中…')).toBeTruthy();
    expect(screen.getByText('片段不完整')).toBeTruthy();
    expect(screen.queryByText('转写失败')).toBeNull();
    expect(screen.getByText('连接中断或丢帧，未提交转写')).toBeTruthy();
    expect((screen.getByRole('button', { name: '重译' }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getAllByRole('button', { name: '重译' })).toHaveLength(1);
  });

  it('deletes on the armed second click and reloads', async () => {
    vi.useFakeTimers();
    const { onReload, onNotify } = mount();
    const del = () => screen.getAllByRole('button', { name: /删除记录|确认删除/ })[0];
    fireEvent.click(del());
    act(() => vi.advanceTimersByTime(3100));
    expect(del().getAttribute('aria-label')).toBe('删除记录');
    fireEvent.click(del());
    fireEvent.click(del());
    await settle();
    expect(bridge.commands().filter((c) => c === 'delete_recording')).toHaveLength(1);
    expect(bridge.invoke).toHaveBeenCalledWith('delete_recording', { name: 'b.wav' });
    expect(onReload).toHaveBeenCalled();
    expect(onNotify).toHaveBeenCalledWith('ok', '已删除该条记录');
  });

  it('re-transcribes with auto-paste and reports failures', async () => {
    const { onNotify } = mount([rec('c.wav', true, { text: 'hi' })]);
    fireEvent.click(screen.getByRole('button', { name: '重译并上屏' }));
    await settle();
    expect(bridge.invoke).toHaveBeenCalledWith('retranscribe_recording', {
      name: 'c.wav',
      autoPaste: true,
    });
    expect(onNotify).toHaveBeenCalledWith('ok', '正在重新识别并自动输入');
    bridge.answer('retranscribe_recording', () => Promise.reject('语音历史仅在调试模式中可用'));
    fireEvent.click(screen.getByRole('button', { name: '重译' }));
    await settle();
    expect(onNotify).toHaveBeenCalledWith('warm', '重新识别失败：语音历史仅在调试模式中可用');
  });

  it('filters with the pills and the search and exports nothing from partial recordings', () => {
    const { onNotify } = mount();
    fireEvent.click(screen.getByRole('button', { name: '异常片段 (.partial)' }));
    fireEvent.change(screen.getByPlaceholderText('搜索转写文本、文件名或模型…'), {
      target: { value: '第二句' },
    });
    expect(screen.getByText('没有找到匹配记录')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: '导出 Markdown' }));
    expect(onNotify).toHaveBeenCalledWith('warm', '当前没有可导出的语音文本');
  });

  it('says so when there are no recordings', () => {
    mount([]);
    expect(screen.getByText('还没有语音记录')).toBeTruthy();
  });
});

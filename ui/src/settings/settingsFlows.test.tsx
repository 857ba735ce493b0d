// Flows of the settings tabs through the whole frame, against the fake bridge.
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { demoSnapshot } from '../api/demo';
import type { AppSnapshot } from '../api/types';
import App from '../app/App';
import { installFakeBridge, removeFakeBridge, type FakeBridge } from '../testing/fakeBridge';

let bridge: FakeBridge;
beforeEach(() => {
  bridge = installFakeBridge();
});
afterEach(() => {
  cleanup();
  removeFakeBridge();
});

const settle = () => act(async () => {});
const calls = (command: string) =>
  bridge.invoke.mock.calls.filter(([c]) => c === command).map(([, args]) => args);

async function openSettings(edit: (s: AppSnapshot) => void, tab?: string) {
  const snap = demoSnapshot();
  edit(snap);
  bridge.answer('get_snapshot', () => snap);
  render(<App />);
  await settle();
  fireEvent.click(
    within(screen.getByRole('navigation', { name: '主导航' })).getByRole('button', {
      name: /设置/,
    }),
  );
  if (tab) fireEvent.click(screen.getByRole('tab', { name: tab }));
  await settle();
}

describe('the voice tab', () => {
  it('a failed WeChat device check offers the driver; its install starts a second check', async () => {
    let installed = false;
    bridge.answer('wechat_audio_output', () =>
      installed ? 'BlackHole 2ch' : Promise.reject('未找到虚拟音频设备'),
    );
    await openSettings((s) => (s.config.wechat_dictation = true));
    expect(screen.getByRole('status').textContent).toBe('未找到虚拟音频设备');

    const release = bridge.hold('install_wechat_audio_driver');
    fireEvent.click(screen.getByRole('button', { name: '安装虚拟麦克风' }));
    const waiting = screen.getByRole('button', { name: '等待驱动安装…' }) as HTMLButtonElement;
    expect(waiting.disabled).toBe(true);
    installed = true;
    release('驱动已安装');
    await settle();
    expect(screen.getAllByRole('status').map((s) => s.textContent)).toEqual([
      '驱动已安装',
      '鼠标音频输出 · BlackHole 2ch',
    ]);
    expect(screen.queryByRole('button', { name: /安装虚拟麦克风|等待驱动安装/ })).toBeNull();
    expect(bridge.commands().filter((c) => c.includes('wechat'))).toEqual([
      'wechat_audio_output',
      'install_wechat_audio_driver',
      'wechat_audio_output',
    ]);
  });

  it('a refused input method enabling is a warm toast and asks for no new snapshot', async () => {
    bridge.answer('enable_native_ime', () => Promise.reject('输入法尚未注册'));
    await openSettings(
      (s) => (s.ime_status = { ...s.ime_status, enabled: false, connected: false }),
    );
    fireEvent.click(screen.getByRole('button', { name: '一键启用输入法' }));
    await settle();
    expect(screen.getByRole('alert').textContent).toBe('启用失败：输入法尚未注册');
    expect(calls('enable_native_ime')).toHaveLength(1);
    expect(calls('get_snapshot')).toHaveLength(1);
    expect(screen.getByRole('button', { name: '一键启用输入法' })).toBeTruthy();
  });
});

describe('the connection tab', () => {
  it('the client update counts the downloaded bytes, holds at 99 until "installing", then shows 100', async () => {
    bridge.answer('check_app_update', () => ({ version: '0.2.0', notes: '修复连接', date: null }));
    await openSettings(() => {}, '连接与固件');
    fireEvent.click(screen.getAllByRole('button', { name: /检查更新/ })[0]);
    await settle();
    expect(screen.getByText('可升级到 0.2.0 · 修复连接')).toBeTruthy();
    bridge.hold('install_app_update');
    fireEvent.click(screen.getByRole('button', { name: /更新并重启/ }));
    const bar = () =>
      screen.getByRole('progressbar', { name: '客户端更新进度' }).getAttribute('aria-valuenow');
    expect(bar()).toBe('0');
    const seen: (string | null)[] = [];
    for (const chunk of [2_500_000, 2_500_000, 2_500_000, 2_499_000, 1_000]) {
      act(() =>
        bridge.emit('kestrival:app-update', { phase: 'downloading', chunk, total: 10_000_000 }),
      );
      seen.push(bar());
    }
    expect(seen).toEqual(['25', '50', '75', '99', '99']);
    act(() => bridge.emit('kestrival:app-update', { phase: 'installing' }));
    expect(bar()).toBe('100');
    expect(screen.getByText('100%')).toBeTruthy();
    expect(
      (screen.getAllByRole('button', { name: /处理中…/ })[0] as HTMLButtonElement).disabled,
    ).toBe(true);
  });

  it('a refused touch-pad apply shows the error in place, and "重新读取" reads the gain again', async () => {
    let reads = 0;
    bridge.answer('touchpad_gain', (args) => {
      if (args.gain !== null) return Promise.reject('鼠标设置请求超时');
      reads += 1;
      return 2;
    });
    await openSettings(() => {}, '连接与固件');
    const slider = screen.getByRole('slider', { name: '触控板指针倍率' });
    fireEvent.change(slider, { target: { value: '4' } });
    fireEvent.click(screen.getByRole('button', { name: '应用到鼠标' }));
    await settle();
    expect(screen.getByRole('alert').textContent).toBe('鼠标设置请求超时');
    expect(screen.queryByRole('slider')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: '重新读取' }));
    await settle();
    expect(screen.getByText('鼠标当前倍率 1×')).toBeTruthy();
    expect(reads).toBe(2);
    expect(calls('touchpad_gain')).toEqual([
      { address: 'BLE GATT', gain: null },
      { address: 'BLE GATT', gain: 4 },
      { address: 'BLE GATT', gain: null },
    ]);
  });
});

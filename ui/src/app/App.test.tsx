import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { demoSnapshot } from '../api/demo';
import type { AppSnapshot } from '../api/types';
import { appBridgeEachTest } from '../testing/appBridge';
import App from './App';

const bridge = appBridgeEachTest();

const settle = () => act(async () => {});
const snap = (edit: (s: AppSnapshot) => void = () => {}) => {
  const s = demoSnapshot();
  edit(s);
  return s;
};

describe('the main window frame', () => {
  it('keeps the boot screen with the error, and the retry loads the snapshot', async () => {
    let fail = true;
    bridge().answer('get_snapshot', () => {
      if (fail) throw '后台未启动';
      return snap();
    });
    render(<App />);
    await settle();
    expect(screen.getByText('无法连接客户端后台服务：后台未启动')).toBeTruthy();
    fail = false;
    fireEvent.click(screen.getByRole('button', { name: /重试/ }));
    await settle();
    expect(screen.getByRole('navigation', { name: '主导航' })).toBeTruthy();
  });

  it('opens in the theme the shell was configured with, until the snapshot says otherwise', async () => {
    // The test page's system is dark (no media queries): the configured light theme wins.
    bridge().themeMode = 'light';
    const release = bridge().hold('get_snapshot');
    render(<App />);
    await settle();
    expect(screen.getByText('正在启动…')).toBeTruthy();
    expect(document.documentElement.dataset.theme).toBe('light');
    release(snap((s) => (s.config.theme_mode = 'dark')));
    await settle();
    expect(document.documentElement.dataset.theme).toBe('dark');
  });

  it('a snapshot event that arrives first wins over the late answer', async () => {
    const release = bridge().hold('get_snapshot');
    render(<App />);
    await settle();
    act(() =>
      bridge().emit(
        'kestrival:snapshot',
        snap((s) => (s.connection_status = 'connecting')),
      ),
    );
    release(snap((s) => (s.connection_status = 'disconnected')));
    await settle();
    expect(screen.getByRole('button', { name: '取消连接' })).toBeTruthy();
  });

  it('shows outside texts as text and the tray error as a warm toast', async () => {
    bridge().answer('get_snapshot', () => snap());
    render(<App />);
    await settle();
    act(() => bridge().emit('kestrival:config-error', '<b>只读</b>'));
    const alert = screen.getByRole('alert');
    expect(alert.textContent).toBe('保存托盘设置失败：<b>只读</b>');
    expect(alert.querySelector('b')).toBeNull();
  });

  it('says on the standard overview that the start set an unreadable configuration aside', async () => {
    const backup = '/home/u/.config/kestrival/config.json.corrupt.bak';
    bridge().answer('get_snapshot', () =>
      snap((s) => {
        s.config.debug_mode = false;
        s.config_set_aside = backup;
      }),
    );
    render(<App />);
    await settle();
    expect(screen.getByRole('region', { name: '配置提醒' }).textContent).toBe(
      `配置文件无法解析，已另存为 ${backup}，当前使用默认设置`,
    );
  });

  it('leaving debug mode on the logs page lands on the overview and hides the debug pages', async () => {
    bridge().answer('get_snapshot', () => snap((s) => (s.config.debug_mode = true)));
    bridge().answer('patch_config', () => snap());
    render(<App />);
    await settle();
    const nav = () => within(screen.getByRole('navigation', { name: '主导航' }));
    fireEvent.click(nav().getByRole('button', { name: /运行日志/ }));
    expect(
      nav()
        .getByRole('button', { name: /运行日志/ })
        .getAttribute('aria-current'),
    ).toBe('page');
    fireEvent.click(screen.getByRole('button', { name: /退出调试模式/ }));
    await settle();
    expect(nav().queryByRole('button', { name: /运行日志/ })).toBeNull();
    expect(nav().getByRole('button', { name: '概览' }).getAttribute('aria-current')).toBe('page');
    expect(screen.getByRole('status', { name: '提示' }).textContent).toBe('已返回标准模式');
    expect(
      bridge()
        .invoke.mock.calls.filter(([c]) => c === 'patch_config')
        .map(([, a]) => a),
    ).toEqual([{ patch: { debug_mode: false } }]);
  });

  it('loads the recordings in debug mode, the newest load winning', async () => {
    bridge().answer('get_snapshot', () => snap((s) => (s.config.debug_mode = true)));
    const first = bridge().hold('list_recordings');
    render(<App />);
    await settle();
    const second = bridge().hold('list_recordings');
    act(() => bridge().emit('kestrival:recordings-changed', null));
    const item = (name: string) => ({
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
    });
    second([item('a'), item('b')]);
    await settle();
    first([item('old')]);
    await settle();
    expect(screen.getByRole('button', { name: /语音历史/ }).textContent).toBe('语音历史2');
  });
});

describe('a refresh that fails over a held snapshot', () => {
  const nav = () => within(screen.getByRole('navigation', { name: '主导航' }));
  const focusWindow = () => act(() => void window.dispatchEvent(new Event('focus')));
  const refreshNow = async () => {
    fireEvent.click(nav().getByRole('button', { name: /工程诊断/ }));
    // The page is its own chunk, which a loaded machine may take a while to bring (over 10 s at a
    // load of three times the cores).
    fireEvent.click(await screen.findByRole('button', { name: /立即刷新/ }, { timeout: 30_000 }));
  };
  it.each([
    ['the refresh on focus', focusWindow],
    ["the diagnostics page's 立即刷新", refreshNow],
  ])(
    '%s: says so above the page until a refresh succeeds',
    { timeout: 60_000 },
    async (_name, trigger) => {
      let fail = false;
      bridge().answer('get_snapshot', () => {
        if (fail) throw '后台已退出';
        return snap((s) => (s.config.debug_mode = true));
      });
      render(<App />);
      await settle();
      expect(screen.queryByRole('alert')).toBeNull();
      fail = true;
      await trigger();
      await settle();
      expect(screen.getByRole('alert').textContent).toBe('无法连接客户端后台服务：后台已退出');
      // The page stays, over the figures it had.
      expect(nav().getByRole('button', { name: '概览' })).toBeTruthy();
      fail = false;
      focusWindow();
      await settle();
      expect(screen.queryByRole('alert')).toBeNull();
    },
  );
});

describe('reset to the built-in macros', () => {
  const refuse = () => {
    throw '配置目录只读';
  };
  it.each([
    ['answered', () => snap(), 'status', '已恢复默认语音指令'],
    ['refused', refuse, 'alert', '恢复默认失败：配置目录只读'],
  ] as const)('%s: the frame reports it in a toast', async (_name, answer, role, text) => {
    bridge().answer('get_snapshot', () => snap());
    bridge().answer('reset_default_macros', answer);
    render(<App />);
    await settle();
    fireEvent.click(
      within(screen.getByRole('navigation', { name: '主导航' })).getByRole('button', {
        name: /语音指令/,
      }),
    );
    fireEvent.click(await screen.findByRole('button', { name: /恢复默认/ }));
    await settle();
    expect(screen.getByRole(role).textContent).toBe(text);
    expect(bridge().invoke.mock.calls.filter(([c]) => c === 'reset_default_macros')).toHaveLength(
      1,
    );
  });
});

describe('the overview marks of the main viewport', () => {
  it.each([
    ['user mode', false, ['is-overview', 'is-user-overview']],
    ['debug mode', true, ['is-overview']],
  ] as const)(
    '%s: the notice band, the scroll layer and the container carry the same marks',
    async (_name, debug, marks) => {
      bridge().answer('get_snapshot', () => snap((s) => (s.config.debug_mode = debug)));
      render(<App />);
      await settle();
      for (const selector of ['.toast-band', '.main-scroll-layer', '.main-container']) {
        const classes = [...document.querySelector(selector)!.classList].filter((c) =>
          c.startsWith('is-'),
        );
        expect(classes, selector).toEqual(marks);
      }
      fireEvent.click(
        within(screen.getByRole('navigation', { name: '主导航' })).getByRole('button', {
          name: /设置/,
        }),
      );
      expect([...document.querySelector('.main-scroll-layer')!.classList]).toEqual([
        'main-scroll-layer',
      ]);
    },
  );
});

describe('the history and logs pages keep their view in the frame', () => {
  const nav = () => within(screen.getByRole('navigation', { name: '主导航' }));
  const pages = [
    ['history', /语音历史/, '搜索转写文本、文件名或模型…', '异常片段 (.partial)'],
    ['logs', /运行日志/, '过滤日志关键字、会话号或时间…', /^WARN/],
  ] as const;
  it.each(pages)(
    '%s: the search and filter stay while visiting other pages, and a new window starts afresh',
    async (_name, link, placeholder, pill) => {
      bridge().answer('get_snapshot', () => snap((s) => (s.config.debug_mode = true)));
      const { unmount } = render(<App />);
      await settle();
      fireEvent.click(nav().getByRole('button', { name: link }));
      fireEvent.change(await screen.findByPlaceholderText(placeholder), {
        target: { value: 'ble' },
      });
      fireEvent.click(screen.getByRole('button', { name: pill }));
      fireEvent.click(nav().getByRole('button', { name: /设置/ }));
      fireEvent.click(nav().getByRole('button', { name: link }));
      expect((screen.getByPlaceholderText(placeholder) as HTMLInputElement).value).toBe('ble');
      expect(screen.getByRole('button', { name: pill }).getAttribute('aria-pressed')).toBe('true');
      unmount();

      render(<App />);
      await settle();
      fireEvent.click(nav().getByRole('button', { name: link }));
      expect((screen.getByPlaceholderText(placeholder) as HTMLInputElement).value).toBe('');
      expect(screen.getByRole('button', { name: pill }).getAttribute('aria-pressed')).toBe('false');
    },
  );
});

import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { HudState } from '../api/types';
import { installFakeBridge, removeFakeBridge, type FakeBridge } from '../testing/fakeBridge';
import { hudState as hud } from '../testing/hudState';
import HudView from './HudView';

let bridge: FakeBridge;

beforeEach(() => {
  bridge = installFakeBridge('hud');
});

afterEach(() => {
  cleanup();
  removeFakeBridge();
  document.documentElement.removeAttribute('data-theme');
});

// Lets pending promise callbacks run.
const settle = () => act(async () => {});

const stage = () => screen.getByRole('button');
const capsule = () => stage().firstElementChild as HTMLElement;
// What the capsule's middle shows: the level bars, the shimmer of a transcription, or a word.
const centre = () => {
  const middle = capsule().querySelector('.hud-center-meter')!;
  if (middle.querySelector('.wave-bar-unit')) return 'levels';
  if (middle.querySelector('.hud-shimmer-rail')) return 'shimmer';
  return middle.textContent;
};
// The emblem's colour in either theme: green for dictation, orange for a macro or a failure.
const tones: Record<string, string> = {
  '#00FF93': 'green',
  '#00A85D': 'green',
  '#FF6700': 'orange',
  '#E25B00': 'orange',
};
const emblemColour = () =>
  tones[capsule().querySelector('.hud-emblem svg')?.getAttribute('stroke') ?? ''];
const green = 'green';
const orange = 'orange';

describe('HudView start-up', () => {
  it('marks the page, subscribes both events, then asks for the current view', async () => {
    bridge.answer('get_hud_view', () => [hud({ phase: 'transcribing', seconds: 3.21 }), 'light']);
    render(<HudView />);
    expect(document.documentElement.classList.contains('hud-root')).toBe(true);
    expect(document.body.classList.contains('hud-body')).toBe(true);
    await settle();
    expect(bridge.listen.mock.calls.map(([event]) => event).sort()).toEqual([
      'kestrival:hud',
      'kestrival:theme',
    ]);
    expect(bridge.commands()).toEqual(['get_hud_view']);
    expect(centre()).toBe('shimmer');
    expect(screen.getByText('3.2s')).toBeTruthy();
    expect(document.documentElement.dataset.theme).toBe('light');
  });

  it('keeps an event that arrives before the answer, part by part', async () => {
    const release = bridge.hold('get_hud_view');
    render(<HudView />);
    await settle();
    act(() => bridge.emit('kestrival:hud', hud({ phase: 'done', text: '你好' })));
    await act(async () => release([hud({ phase: 'recording', seconds: 9 }), 'light']));
    // The HUD part of the older answer is dropped; its theme part still applies.
    expect(centre()).toBe('已上屏');
    expect(document.documentElement.dataset.theme).toBe('light');
  });

  it('draws in the theme the shell was configured with until the answer comes', async () => {
    bridge.themeMode = 'light';
    bridge.hold('get_hud_view');
    render(<HudView />);
    await settle();
    expect(document.documentElement.dataset.theme).toBe('light');
    act(() => bridge.emit('kestrival:hud', hud({ phase: 'recording', mode: 'macro' })));
    expect(capsule().querySelector('.hud-emblem svg')?.getAttribute('stroke')).toBe('#E25B00');
  });

  it('keeps a theme event that arrives before the answer', async () => {
    const release = bridge.hold('get_hud_view');
    render(<HudView />);
    await settle();
    act(() => bridge.emit('kestrival:theme', 'dark'));
    await act(async () => release([hud({ phase: 'error', note: null }), 'light']));
    expect(document.documentElement.dataset.theme).toBe('dark');
    expect([centre(), emblemColour()]).toEqual(['未完成', orange]);
  });

  it('waits for events when the current view cannot be had, and logs why', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    bridge.answer('get_hud_view', () => Promise.reject('Command get_hud_view not found'));
    render(<HudView />);
    await settle();
    expect(warn.mock.calls).toEqual([['get_hud_view: Command get_hud_view not found']]);
    warn.mockRestore();
    expect([centre(), emblemColour()]).toEqual(['levels', green]);
    expect(screen.getByText('0.0s')).toBeTruthy();
    act(() => bridge.emit('kestrival:hud', hud({ phase: 'transcribing', mode: 'macro' })));
    expect([centre(), emblemColour()]).toEqual(['shimmer', orange]);
  });

  it('lets go of everything when it goes away', async () => {
    const release = bridge.hold('get_hud_view');
    const { unmount } = render(<HudView />);
    await settle();
    unmount();
    const themeBefore = document.documentElement.dataset.theme;
    await act(async () =>
      release([hud({ phase: 'done' }), themeBefore === 'light' ? 'dark' : 'light']),
    );
    expect(bridge.listenerCount('kestrival:hud')).toBe(0);
    expect(bridge.listenerCount('kestrival:theme')).toBe(0);
    expect(document.documentElement.classList.contains('hud-root')).toBe(false);
    expect(document.body.classList.contains('hud-body')).toBe(false);
    expect(document.documentElement.dataset.theme).toBe(themeBefore);
  });
});

describe('HudView rendering', () => {
  async function show(state: HudState) {
    bridge.answer('get_hud_view', () => [state, 'dark']);
    const view = render(<HudView />);
    await settle();
    return view;
  }

  it('draws the last eight levels while recording', async () => {
    const waveform = Array.from({ length: 48 }, (_, i) => (i < 40 ? 0 : 1));
    const { container } = await show(hud({ waveform, seconds: 12.345 }));
    const bars = container.querySelectorAll<HTMLElement>(
      '.wave-meter.compact.active .wave-bar-unit',
    );
    expect(bars).toHaveLength(8);
    expect([bars[3].style.height, bars[3].style.getPropertyValue('--level')]).toEqual([
      '100.0%',
      '1',
    ]);
    expect(screen.getByText('12.3s')).toBeTruthy();
    expect(container.querySelector('.hud-emblem svg')?.parentElement?.className).toContain(
      'hud-o-breathe',
    );
  });

  it('draws 32 flat bars for an empty waveform while recording', async () => {
    const { container } = await show(hud({ waveform: [] }));
    const bars = [...container.querySelectorAll<HTMLElement>('.wave-bar-unit')];
    expect(bars).toHaveLength(32);
    expect(new Set(bars.map((bar) => bar.style.height))).toEqual(new Set(['12.0%']));
  });

  it.each([
    ['transcribing', hud({ phase: 'transcribing' }), '.hud-shimmer-rail .hud-shimmer-bar'],
    ['idle', hud({ phase: 'idle' }), null],
  ])('centre while %s', async (_phase, state, selector) => {
    const { container } = await show(state);
    const centre = container.querySelector('.hud-center-meter')!;
    if (selector) expect(centre.querySelector(selector)).not.toBeNull();
    else expect(centre.childElementCount).toBe(0);
  });

  it('labels the stage for the permission case', async () => {
    await show(hud({ phase: 'done', note: '缺少辅助功能权限，已复制到剪贴板' }));
    expect(stage().getAttribute('aria-label')).toBe('缺少辅助功能权限，点击前往系统设置授权');
    expect(stage().getAttribute('title')).toBe('点击前往系统设置授予辅助功能权限');
    expect(stage().getAttribute('aria-live')).toBe('polite');
    expect(stage().tabIndex).toBe(0);
    expect(screen.getByText('缺权限')).toBeTruthy();
  });

  it('keeps the stage a polite live region and hides the ticking timer from assistive technology', async () => {
    await show(hud({ phase: 'recording', seconds: 4.2 }));
    expect(stage().getAttribute('aria-live')).toBe('polite');
    const timer = stage().querySelector('.hud-timer')!;
    expect(timer.textContent).toBe('4.2s');
    expect(timer.getAttribute('aria-hidden')).toBe('true');
  });
});

describe('HudView dismissal', () => {
  const permissionNote = '缺少辅助功能权限，已复制到剪贴板';

  it.each([
    [
      'a click in the permission case',
      hud({ phase: 'done', note: permissionNote }),
      (el: HTMLElement) => fireEvent.click(el),
      ['open_accessibility_settings', 'dismiss_hud'],
    ],
    [
      'a click in macro mode with the same note',
      hud({ phase: 'done', mode: 'macro', note: permissionNote }),
      (el: HTMLElement) => fireEvent.click(el),
      ['dismiss_hud'],
    ],
    ['a click while recording', hud({}), (el: HTMLElement) => fireEvent.click(el), ['dismiss_hud']],
    [
      'Escape',
      hud({}),
      (el: HTMLElement) => fireEvent.keyDown(el, { key: 'Escape' }),
      ['dismiss_hud'],
    ],
    [
      'Enter',
      hud({ phase: 'done', note: permissionNote }),
      (el: HTMLElement) => fireEvent.keyDown(el, { key: 'Enter' }),
      ['open_accessibility_settings', 'dismiss_hud'],
    ],
    ['Space', hud({}), (el: HTMLElement) => fireEvent.keyDown(el, { key: ' ' }), ['dismiss_hud']],
    ['Tab', hud({}), (el: HTMLElement) => fireEvent.keyDown(el, { key: 'Tab' }), []],
  ])('%s', async (_case, state, act_, commands) => {
    bridge.answer('get_hud_view', () => [state, 'dark']);
    render(<HudView />);
    await settle();
    bridge.invoke.mockClear();
    act_(stage());
    await settle();
    expect(bridge.commands()).toEqual(commands);
  });

  it('suppresses the default action of its keys', async () => {
    render(<HudView />);
    await settle();
    const event = new KeyboardEvent('keydown', { key: ' ', bubbles: true, cancelable: true });
    stage().dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
  });

  it('keeps the capsule when both commands fail, and logs each failure', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    bridge.answer('get_hud_view', () => [hud({ phase: 'done', note: permissionNote }), 'dark']);
    bridge.answer('open_accessibility_settings', () => Promise.reject('打开系统设置失败: x'));
    bridge.answer('dismiss_hud', () => Promise.reject('no window'));
    render(<HudView />);
    await settle();
    fireEvent.click(stage());
    await settle();
    expect(centre()).toBe('缺权限');
    expect(warn.mock.calls).toEqual([
      ['open_accessibility_settings: 打开系统设置失败: x'],
      ['dismiss_hud: no window'],
    ]);
    warn.mockRestore();
  });
});

describe('HudView with outside texts', () => {
  const attack = '<img src=x onerror="window.__pwned=1">';

  it.each([
    ['an error note', hud({ phase: 'error', note: attack })],
    ['a macro text', hud({ phase: 'done', mode: 'macro', text: attack })],
  ])('renders %s as text', async (_case, state) => {
    bridge.answer('get_hud_view', () => [state, 'dark']);
    const { container } = render(<HudView />);
    await settle();
    expect(container.querySelector('img')).toBeNull();
    expect(container.querySelector('.hud-mini-state')?.textContent).toBe(
      state.mode === 'macro' ? Array.from(attack).slice(0, 6).join('') : attack,
    );
  });
});

describe('HudView drawn reports', () => {
  let visibility: DocumentVisibilityState = 'visible';
  beforeEach(() => {
    visibility = 'visible';
    Object.defineProperty(document, 'visibilityState', {
      configurable: true,
      get: () => visibility,
    });
    vi.useFakeTimers({ toFake: ['requestAnimationFrame', 'cancelAnimationFrame'] });
  });
  afterEach(() => {
    vi.useRealTimers();
    delete (document as { visibilityState?: unknown }).visibilityState;
  });

  const frame = () => act(() => vi.advanceTimersToNextFrame());
  const painted = () => {
    frame();
    frame();
  };
  const reports = () => bridge.painted.mock.calls.map(([drawn]) => `${drawn.phase}/${drawn.mode}`);
  const setVisibility = (next: DocumentVisibilityState) =>
    act(() => {
      visibility = next;
      document.dispatchEvent(new Event('visibilitychange'));
    });

  it('tells the shell each look once a frame has been painted with it, and again after a hide', async () => {
    render(<HudView />);
    await settle();
    // The first frame's callback runs before that frame is painted.
    frame();
    expect(reports()).toEqual([]);
    frame();
    expect(reports()).toEqual(['recording/voice']);

    act(() => bridge.emit('kestrival:hud', hud({ seconds: 0.4 })));
    painted();
    act(() => bridge.emit('kestrival:hud', hud({ phase: 'done', mode: 'macro' })));
    painted();
    expect(reports()).toEqual(['recording/voice', 'done/macro']);

    // Hidden: nothing to draw, and the next show is told of the state it opens on.
    setVisibility('hidden');
    expect(stage.bind(null)).toThrow();
    act(() => bridge.emit('kestrival:hud', hud({ mode: 'macro' })));
    setVisibility('visible');
    painted();
    expect(reports()).toEqual(['recording/voice', 'done/macro', 'recording/macro']);
  });

  it('draws every look for a painted frame, however fast the states come', async () => {
    render(<HudView />);
    await settle();
    painted();
    act(() => {
      bridge.emit('kestrival:hud', hud({ seconds: 1.2, waveform: new Array<number>(8).fill(0.3) }));
      bridge.emit('kestrival:hud', hud({ phase: 'transcribing', seconds: 1.3 }));
      bridge.emit('kestrival:hud', hud({ phase: 'done', seconds: 1.3 }));
      bridge.emit('kestrival:hud', hud({ phase: 'idle', visible: false, seconds: 1.3 }));
    });
    const seen = [centre()];
    for (let i = 0; i < 3; ++i) {
      painted();
      seen.push(centre());
    }
    expect(seen).toEqual(['shimmer', '已上屏', '', '']);
    expect(reports()).toEqual([
      'recording/voice',
      'transcribing/voice',
      'done/voice',
      'idle/voice',
    ]);
  });

  it('writes the levels and the timer in place between looks', async () => {
    const { container } = render(<HudView />);
    await settle();
    const bars = () => [...container.querySelectorAll<HTMLElement>('.wave-bar-unit')];
    const first = bars()[3];
    act(() =>
      bridge.emit('kestrival:hud', hud({ seconds: 2.06, waveform: [0, 0, 0, 1, 0, 0, 0, 0] })),
    );
    expect(bars()[3]).toBe(first);
    expect(first.style.getPropertyValue('--level')).toBe('1');
    expect(stage().querySelector('.hud-timer')!.textContent).toBe('2.1s');
  });
});

// The main window's pages at a chosen window size and theme, over the scripted bridge, for the
// layout rows: open one, go to a page, measure what overflows.
import { expect } from 'vitest';
import type { RecordingItem } from '../src/api/types';
import { openSession, type Session } from './browser';
import { snapshot, type SnapshotOptions } from './fixtures';
import { injectBridge } from './scriptedBridge';
import { recordToasts } from './toasts';

export type Page = Session['page'];

export interface LayoutView {
  width: number;
  height: number;
  theme: 'dark' | 'light';
  debug?: boolean;
}

/** Where each page is reached from the sidebar, and the settings tab when there is one. */
export const pages = {
  overview: { nav: /概览/, shows: ':is(.user-overview, .debug-overview)' },
  macros: { nav: /语音指令|SW2 语音宏/, shows: '.macros-page' },
  'settings-voice': { nav: /设置/, shows: '.settings-page', tab: '语音与输入' },
  'settings-device': { nav: /设置/, shows: '.settings-page', tab: '连接与固件' },
  'settings-general': { nav: /设置/, shows: '.settings-page', tab: '通用与外观' },
  history: { nav: /语音历史/, shows: '.history-page' },
  diagnostics: { nav: /工程诊断/, shows: '.diag-panel' },
  logs: { nav: /运行日志/, shows: '.logs-page' },
} as const;

export type PageName = keyof typeof pages;

/** The pages a user sees in the standard mode, and those debug mode adds to them. */
export const userPages: PageName[] = [
  'overview',
  'macros',
  'settings-voice',
  'settings-device',
  'settings-general',
];
export const debugPages: PageName[] = [...userPages, 'history', 'diagnostics', 'logs'];

export const recording = (name: string, text: string): RecordingItem => ({
  name,
  path: `/录音/${name}`,
  seconds: 2.4,
  bytes: 76_800,
  complete: true,
  modified_ms: 1_700_000_000_000,
  transcript: {
    text,
    seconds: 2.4,
    elapsed_ms: 310,
    status: 'done',
    model: 'sensevoice',
    updated: '2026-01-01 10:00:00',
    error: null,
  },
});

/**
 * `openMainAt`'s options for a window with so many custom macros, log entries and recordings:
 * enough of them make the list pages taller than the window.
 */
export function listContent(counts: { macros: number; logs: number; recordings: number }) {
  const macros = Array.from({ length: counts.macros }, (_, i) => ({
    id: `custom-${i}`,
    name: `指令 ${i}`,
    enabled: true,
    triggers: [`口令 ${i}`],
    steps: [{ type: 'type_text', text: `短语 ${i}` }],
  }));
  const logs = Array.from({ length: counts.logs }, (_, i) => ({
    time: `10:00:${String(i).padStart(2, '0')}.000`,
    level: 'info',
    message: `日志 ${i}`,
  }));
  const recordings = Array.from({ length: counts.recordings }, (_, i) =>
    recording(`20260101-1000${String(i).padStart(2, '0')}.wav`, `第 ${i} 段转写`),
  );
  return { snap: { config: { voice_macros: macros }, over: { logs } }, recordings };
}

export async function openMainAt(
  origin: string,
  view: LayoutView,
  options: {
    snap?: SnapshotOptions;
    recordings?: RecordingItem[];
    answers?: Record<string, unknown>;
  } = {},
): Promise<Session> {
  const session = await openSession({
    width: view.width,
    height: view.height,
    colorScheme: view.theme,
  });
  await recordToasts(session.page);
  const snap = snapshot({
    ...options.snap,
    theme_mode: view.theme,
    debug_mode: view.debug ?? false,
  });
  await injectBridge(session.page, {
    get_snapshot: snap,
    list_recordings: options.recordings ?? [
      recording('20260101-100000.wav', '把这段话发给产品组，明天上午十点开会。'),
    ],
    ...options.answers,
  });
  await session.page.goto(`${origin}/index.html`);
  await expect.poll(() => session.page.getByRole('navigation', { name: '主导航' }).count()).toBe(1);
  return session;
}

// Entrance animations end before anything is clicked, measured or shot.
const entered = (page: Page) =>
  page.evaluate(() =>
    Promise.all(
      document
        .getAnimations()
        .filter((a) => a.effect?.getTiming().iterations !== Infinity)
        .map((a) => a.finished),
    ),
  );

export async function goTo(page: Page, name: PageName): Promise<void> {
  const target = pages[name];
  const item = page
    .getByRole('navigation', { name: '主导航' })
    .getByRole('button', { name: target.nav });
  await item.click();
  await expect.poll(() => item.getAttribute('aria-current')).toBe('page');
  // A page of its own code chunk comes when the chunk is there; the last page stays until then.
  await expect.poll(() => page.locator(`.main-container > ${target.shows}`).isVisible()).toBe(true);
  await entered(page);
  if ('tab' in target) {
    await page.getByRole('tab', { name: target.tab }).click();
    await expect.poll(() => page.getByRole('tabpanel', { name: target.tab }).count()).toBe(1);
    await entered(page);
  }
}

/** How far the page and the scroll layer reach beyond their boxes sideways (0: no sideways scroll). */
export function sidewaysOverflow(page: Page): Promise<{ page: number; layer: number }> {
  return page.evaluate(() => {
    const layer = document.querySelector('.main-scroll-layer') as HTMLElement;
    return {
      page: document.documentElement.scrollWidth - document.documentElement.clientWidth,
      layer: layer.scrollWidth - layer.clientWidth,
    };
  });
}

/** The first element of `selector`, its box in the window. */
export const box = (page: Page, selector: string) =>
  page
    .locator(selector)
    .first()
    .evaluate((el) => {
      const r = el.getBoundingClientRect();
      return {
        left: r.left,
        right: r.right,
        top: r.top,
        bottom: r.bottom,
        width: r.width,
        height: r.height,
      };
    });

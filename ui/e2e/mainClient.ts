// The main window against the real client on its loopback host, with the simulated mouse behind
// it, as the client-* files of the main window drive it: a client started for each test, its
// mouse connected and its main window open, both ended after the test; and the records of what
// the page showed along the way, read back from the page.
import { afterEach, expect } from 'vitest';
import { openSession, type Session, type SessionOptions } from './browser';
import { startClient, type ClientOptions, type RunningClient } from './client';
import { progressBlockSelector } from './parts';
import { noticeTexts, recordToasts } from './toasts';

export interface MainRig {
  /** The client the current test started, if any. */
  client: RunningClient | undefined;
  /** The main window the current test opened, if any. */
  session: Session | undefined;
}

/** The per-test client and window of a file; call it before the file's other after-each hooks. */
export function mainRig(): MainRig {
  const rig: MainRig = { client: undefined, session: undefined };
  afterEach(async () => {
    await rig.session?.close();
    rig.session = undefined;
    await rig.client?.stop();
    rig.client = undefined;
  });
  return rig;
}

export type Page = Session['page'];

interface Snapshot {
  connection_status: string;
  mouse_status: { battery_percent: number | null; usb_charging: boolean } | null;
}

export const snapshotOf = async (running: RunningClient) =>
  (await running.invoke('get_snapshot')) as Snapshot;

/** A client whose mouse has connected, and its main window open. */
export async function openMain(
  rig: MainRig,
  clientOptions: ClientOptions = {},
  sessionOptions: SessionOptions = {},
  before?: (running: RunningClient, s: Session) => Promise<unknown>,
) {
  rig.client = await startClient(clientOptions);
  const running = rig.client;
  await expect.poll(async () => (await snapshotOf(running)).connection_status).toBe('connected');
  const session = await openSession({ width: 1200, height: 800, ...sessionOptions });
  rig.session = session;
  await recordToasts(session.page);
  await before?.(running, session);
  await session.page.goto(running.mainUrl);
  await expect.poll(() => session.page.getByRole('navigation', { name: '主导航' }).count()).toBe(1);
  return { page: session.page, client: running };
}

export const nav = (page: Page, label: string) =>
  page.getByRole('navigation', { name: '主导航' }).getByRole('button', { name: label });
export const toastText = noticeTexts;
export const checked = (page: Page, name: string) =>
  page.getByRole('switch', { name }).getAttribute('aria-checked');
export const onDisk = async (running: RunningClient, key: string) =>
  (await running.readConfig())[key];
export const asrOnDisk = async (running: RunningClient) =>
  (await running.readConfig()).asr as Record<string, unknown>;

/** Every text `selector` has shown since now, in order, repeats dropped. */
export async function recordTexts(page: Page, selector: string) {
  await page.evaluate((sel) => {
    const seen: string[] = [];
    (window as unknown as Record<string, string[]>).__seenTexts = seen;
    const note = () => {
      const text = document.querySelector(sel)?.textContent ?? '';
      if (seen.at(-1) !== text) seen.push(text);
    };
    note();
    new MutationObserver(note).observe(document.body, {
      subtree: true,
      childList: true,
      characterData: true,
    });
  }, selector);
  return () => page.evaluate(() => (window as unknown as Record<string, string[]>).__seenTexts);
}

/** Every payload of `event` the page's bridge delivers from now on, with the page time it came. */
export async function recordEvents(page: Page, event: string) {
  await page.evaluate((name) => {
    const seen: { payload: unknown; t: number }[] = [];
    (window as unknown as Record<string, unknown>)[`__events_${name}`] = seen;
    window.__KESTRIVAL__!.listen(name, (payload: unknown) =>
      seen.push({ payload, t: performance.now() }),
    );
  }, event);
  const timed = () =>
    page.evaluate(
      (name) =>
        (window as unknown as Record<string, { payload: unknown; t: number }[]>)[
          `__events_${name}`
        ],
      event,
    );
  return Object.assign(async () => (await timed()).map((entry) => entry.payload), { timed });
}

/** Every state the file update card shows from now on: the four step marks and the caption. */
export async function recordSteps(page: Page) {
  await page.evaluate((bar) => {
    const seen: string[] = [];
    (window as unknown as Record<string, string[]>).__steps = seen;
    const note = () => {
      const steps = [...document.querySelectorAll('[aria-label="更新步骤"] > li')]
        .map((el) => el.className.replace('ota-step ', ''))
        .join(',');
      const caption = document.querySelector(bar)?.textContent ?? '';
      const entry = `${steps}|${caption}`;
      if (seen.at(-1) !== entry) seen.push(entry);
    };
    note();
    new MutationObserver(note).observe(document.body, {
      subtree: true,
      childList: true,
      characterData: true,
      attributes: true,
    });
  }, progressBlockSelector('固件传输进度'));
  return async () => {
    const entries = await page.evaluate(
      () => (window as unknown as Record<string, string[]>).__steps,
    );
    return entries.map((entry) => {
      const [steps, caption] = entry.split('|');
      return { steps, caption };
    });
  };
}

export const dedupe = (values: string[]) => values.filter((value, i) => value !== values[i - 1]);

/** Whether every value is known (not -1) and none is below the one before. */
export const movesForward = (values: number[]) =>
  values.every((value, i) => value >= 0 && (i === 0 || value >= values[i - 1]));

/** The percentage a progress caption ends with. */
export const percentOf = (caption: string) => Number(/(\d+)%$/.exec(caption)?.[1] ?? -1);

/** Whether `expected` occur in `values` in this order (others may come between). */
export function inOrder(values: string[], expected: string[]) {
  let at = 0;
  for (const value of values) if (value === expected[at]) at += 1;
  return at === expected.length || `missing ${expected[at]} in ${JSON.stringify(values)}`;
}

export async function openDeviceTab(page: Page) {
  await nav(page, '设置').click();
  await page.getByRole('tab', { name: '连接与固件' }).click();
}

// The steps the file card marks, in the order an upload passes them.
export const stepProgression = [
  'current,pending,pending,pending',
  'done,current,pending,pending',
  'done,done,current,pending',
  'done,done,done,current',
  'done,done,done,done',
];

export type Watched = 'text' | 'class' | 'count' | 'point';

/**
 * Every value `selector` takes from now on (its text, class, match count or SVG centre "cx cy"),
 * with the page time.
 */
export async function watch(page: Page, key: string, selector: string, what: Watched) {
  await page.evaluate(
    ([name, sel, kind]) => {
      const seen: { v: string; t: number }[] = [];
      (window as unknown as Record<string, unknown>)[`__watch_${name}`] = seen;
      const value = () => {
        const element = document.querySelector(sel);
        if (kind === 'count') return String(document.querySelectorAll(sel).length);
        if (kind === 'class') return element?.getAttribute('class') ?? '';
        if (kind === 'point')
          return element ? `${element.getAttribute('cx')} ${element.getAttribute('cy')}` : '';
        return element?.textContent ?? '';
      };
      const note = () => {
        const v = value();
        if (seen.at(-1)?.v !== v) seen.push({ v, t: performance.now() });
      };
      note();
      new MutationObserver(note).observe(document.body, {
        subtree: true,
        childList: true,
        characterData: true,
        attributes: true,
      });
    },
    [key, selector, what] as const,
  );
  return () =>
    page.evaluate(
      (name) =>
        (window as unknown as Record<string, { v: string; t: number }[]>)[`__watch_${name}`],
      key,
    );
}

/** When, in page time, the first stretch of values that `matches` ended in `seen`. */
export function endOf(seen: { v: string; t: number }[], matches: (v: string) => boolean) {
  const start = seen.findIndex((entry) => matches(entry.v));
  return start < 0 ? null : (seen.find((entry, i) => i > start && !matches(entry.v))?.t ?? null);
}

/** How long, in page milliseconds, the first stretch of values that `matches` lasted. */
export function heldFor(seen: { v: string; t: number }[], matches: (v: string) => boolean) {
  const end = endOf(seen, matches);
  return end == null ? null : end - seen.find((entry) => matches(entry.v))!.t;
}

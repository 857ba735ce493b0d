// The set-up the panel files against the real client share: a client in debug mode whose
// recognition goes to a loopback stub, its simulated mouse connected, started once per file (with
// an X display of its own where the file reads the clipboard), and the main window a test opens,
// closed after that test.
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, expect } from 'vitest';
import type { AppSnapshot, RecordingItem } from '../src/api/types';
import { cspViolations, openSession, type Session } from './browser';
import { startClient, type RunningClient } from './client';
import { entered } from './frames';
import {
  cloudRecognition,
  startRecognitionStub,
  startXvfb,
  writeSpeechWav,
  type RecognitionStub,
  type XDisplay,
} from './services';
import { shot } from './shots';
import { recordToasts, shownToast } from './toasts';

export const SECRET = 'sk-e2e-secret-key';

export interface PanelRig {
  client: RunningClient;
  stub: RecognitionStub;
  /** The speech the simulated mouse sends when a switch is held. */
  wav: string;
  /** The client's X display, when the file asked for one. */
  x: XDisplay;
  /** The main window the current test opened, if any. */
  session: Session | undefined;
}

export interface PanelRigOptions {
  /** The recognition stub's answers, in order. */
  answers: string[];
  /** Gives the client an X display, for the clipboard. */
  display?: boolean;
  /** Runs once the client is up, before the file's first test. */
  ready?: (rig: PanelRig) => Promise<void>;
}

export function panelRig(options: PanelRigOptions): PanelRig {
  const rig = { session: undefined } as PanelRig;
  beforeAll(async () => {
    if (options.display) rig.x = await startXvfb();
    rig.stub = await startRecognitionStub(options.answers);
    rig.client = await startClient({
      env: options.display ? { DISPLAY: rig.x.display } : undefined,
    });
    // The pages are served before the engine has started: wait until it answers.
    await until(
      () =>
        snapshot(rig.client).then(
          () => true,
          () => false,
        ),
      'the engine started',
    );
    await rig.client.invoke('patch_config', {
      patch: {
        debug_mode: true,
        asr: cloudRecognition(rig.stub, join(rig.client.dataDir, 'models')),
      },
    });
    await until(
      async () => (await snapshot(rig.client)).connection_status === 'connected',
      'the mouse connected',
    );
    rig.wav = join(rig.client.home, 'speech.wav');
    await writeSpeechWav(rig.wav, 1200);
    await options.ready?.(rig);
  });
  afterAll(async () => {
    await rig.client?.stop();
    await rig.stub?.close();
    await rig.x?.stop();
  });
  afterEach(async () => {
    await rig.session?.close();
    rig.session = undefined;
  });
  return rig;
}

/** Polls `check` (also outside a test, where expect.poll is not at hand) for up to 30 s. */
export async function until(check: () => Promise<boolean>, what: string) {
  const end = Date.now() + 30_000;
  while (!(await check())) {
    if (Date.now() > end) throw new Error(`timed out waiting until ${what}`);
    await new Promise((wake) => setTimeout(wake, 50));
  }
}

export const snapshot = (client: RunningClient) =>
  client.invoke('get_snapshot') as Promise<AppSnapshot>;
export const recordings = (client: RunningClient) =>
  client.invoke('list_recordings') as Promise<RecordingItem[]>;

/** One SW1 dictation, settled: its recording listed with a finished transcript. */
export async function dictate(rig: PanelRig): Promise<RecordingItem> {
  const before = (await recordings(rig.client)).length;
  expect(await rig.client.simControl(`hold sw1 ${rig.wav}`)).toBe('ok');
  let newest: RecordingItem | undefined;
  await until(async () => {
    const list = await recordings(rig.client);
    newest = list[0];
    return list.length > before && newest.transcript.status === 'done';
  }, 'the dictation transcribed');
  return newest!;
}

/** Opens the client's main window in a fresh session of the current test. */
export async function openMain(
  rig: PanelRig,
  colorScheme: 'dark' | 'light' = 'dark',
  before?: (page: Page) => Promise<unknown>,
): Promise<Page> {
  rig.session = await openSession({ colorScheme, height: 900 });
  await recordToasts(rig.session.page);
  await before?.(rig.session.page);
  await rig.session.page.goto(rig.client.mainUrl);
  await rig.session.page.getByRole('navigation', { name: '主导航' }).waitFor();
  return rig.session.page;
}

/** A sidebar entry, by the start of its label (the count badge follows it). */
export async function go(page: Page, label: string) {
  await page
    .getByRole('navigation', { name: '主导航' })
    .getByRole('button', { name: new RegExp(`^${label}`) })
    .click();
}

/** The newest notice drawn since the last call, else the one on screen now ("" when none). */
export const toast = async (page: Page) => (await shownToast(page)).join('');

/** One page of the main window in one system theme, as its `show` leaves it, kept as a screenshot. */
export async function shotPage(
  rig: PanelRig,
  name: string,
  scheme: 'dark' | 'light',
  show: (page: Page) => Promise<void>,
) {
  const page = await openMain(rig, scheme);
  await expect.poll(() => page.evaluate(() => document.documentElement.dataset.theme)).toBe(scheme);
  await show(page);
  await entered(page);
  await shot(page, `client-${name}-${scheme}`);
  expect(await cspViolations(page)).toEqual([]);
}

export interface KeyEvent {
  type: string;
  key: number;
  flags: number;
  /** What the event types in place of the key's own characters ("" for none). */
  text?: string;
}

export const SHIFT = { key: 0x38, flag: 131072 };
export const CTRL = { key: 0x3b, flag: 262144 };
export const CMD = { key: 0x37, flag: 1048576 };

/** What one key combination gives the keyboard: modifiers down in order, the key, then released in reverse. */
export function combo(modifiers: { key: number; flag: number }[], key: number): KeyEvent[] {
  const events: KeyEvent[] = [];
  let flags = 0;
  for (const m of modifiers) {
    flags |= m.flag;
    events.push({ type: 'down', key: m.key, flags, text: '' });
  }
  events.push({ type: 'down', key, flags, text: '' }, { type: 'up', key, flags, text: '' });
  for (const m of [...modifiers].reverse()) {
    flags &= ~m.flag;
    events.push({ type: 'up', key: m.key, flags, text: '' });
  }
  return events;
}

/** The key events the client's recording keyboard was given since the last call. */
export async function keys(rig: PanelRig): Promise<KeyEvent[]> {
  const answer = await rig.client.simControl('keys');
  expect(answer.startsWith('ok ')).toBe(true);
  return JSON.parse(answer.slice(3)) as KeyEvent[];
}

/** The key events given from now until there are at least `count` of them. */
export async function keysUntil(rig: PanelRig, count: number): Promise<KeyEvent[]> {
  let seen: KeyEvent[] = [];
  await expect
    .poll(async () => (seen = [...seen, ...(await keys(rig))]).length, { timeout: 30_000 })
    .toBeGreaterThanOrEqual(count);
  return seen;
}

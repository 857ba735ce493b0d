import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import type { Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { cspViolations, openSession, type Session, type SessionOptions } from './browser';
import { filesOnlyFor } from './chunks';
import { nextAnswer, startClient, type RunningClient } from './client';
import { queuedTasksRun } from './frames';
import { cloudRecognition, startService, writeSpeechWav, type LoopbackService } from './services';
import { drawn, hudStage, hudTimer } from './parts';
import { shot } from './shots';
import { waveBars } from '../src/theme/waveBars';

let client: RunningClient;
let session: Session | undefined;

beforeAll(async () => {
  client = await startClient();
});
afterAll(() => client.stop());
afterEach(async () => {
  await session?.close();
  session = undefined;
});

async function openRecording(
  url: string,
  width: number,
  height: number,
  options: SessionOptions = {},
) {
  session = await openSession({ width, height, ...options });
  const requested: string[] = [];
  session.page.on('request', (request) => requested.push(new URL(request.url()).pathname));
  await session.page.goto(url);
  return { page: session.page, requested };
}

// The client embeds this build and injects its own bridge before any page script.
describe('the real client on its loopback host', () => {
  it('serves the HUD page with the shell present and no main-window file', async () => {
    const { page, requested } = await openRecording(client.hudUrl, 172, 52);
    await expect.poll(() => page.locator(drawn.capsule).count()).toBe(1);
    expect(
      await page.evaluate(
        () => (window as { __KESTRIVAL__?: { windowLabel: string } }).__KESTRIVAL__?.windowLabel,
      ),
    ).toBe('hud');
    // Not the demo HUD of the preview mode (2.4 s into a recording): nothing has been recorded.
    expect(await hudTimer(page).textContent()).toBe('0.0s');
    const unknown = await page.evaluate(() =>
      window.__KESTRIVAL__!.invoke('Get_hud_view', {}).then(
        () => null,
        (error: unknown) => error,
      ),
    );
    expect(unknown).toBe('Command Get_hud_view not found');
    await shot(page, 'client-hud');

    const mainOnly = filesOnlyFor('src/app/App.tsx');
    expect(requested.filter((path) => mainOnly.includes(path))).toEqual([]);
    expect(requested.some((path) => filesOnlyFor('src/hud/HudView.tsx').includes(path))).toBe(true);

    // The page never hides itself: the shell hides the window.
    const dismissed = nextAnswer(page, 'dismiss_hud');
    await page.getByRole('button', { name: '语音状态悬浮条，点击收起' }).click();
    await dismissed;
    await queuedTasksRun(page);
    expect(await page.locator(drawn.capsule).count()).toBe(1);
    expect(await cspViolations(page)).toEqual([]);
  });

  it('serves the main page with its stylesheet and icon from the embedded table', async () => {
    const { page, requested } = await openRecording(client.mainUrl, 1100, 720);
    await expect.poll(() => page.getByRole('navigation', { name: '主导航' }).count()).toBe(1);
    expect(await page.evaluate(() => getComputedStyle(document.body).fontSize)).toBe('14px');
    const hudOnly = filesOnlyFor('src/hud/HudView.tsx');
    expect(requested.filter((path) => hudOnly.includes(path))).toEqual([]);
    const icon = await page.evaluate(
      () => document.querySelector('link[rel="icon"]')?.getAttribute('href') ?? '',
    );
    const status = await page.evaluate(
      (href) =>
        fetch(href + location.search).then((r) => [r.status, r.headers.get('content-type')]),
      icon,
    );
    expect(status).toEqual([200, 'image/png']);
    expect(await cspViolations(page)).toEqual([]);
    await shot(page, 'client-main');
  });
});

// ---------------------------------------------------------------------------------------------
// The HUD window's page following what the simulated mouse really sends.

interface HudPayload {
  visible: boolean;
  mode: string;
  phase: string;
  seconds: number;
  level: number;
  waveform: number[];
  text: string;
  note: string | null;
}

/** One state of the capsule as the page rendered it. */
interface Rendered {
  phase: string;
  mode: string;
  timer: string;
  bars: number[];
  meter: string;
  shimmer: boolean;
  word: string | null;
  wordClass: string;
  motion: string;
  colour: string;
  title: string;
}

type Reply = { text: string } | { status: number; body: string };

// The recognition service the client talks to. Its answers wait while the gate is closed, so
// that the transcribing phase lasts as long as the test needs to look at it.
interface GatedRecognition extends LoopbackService {
  reply: Reply;
  closeGate(): void;
  openGate(): void;
  answered(): number;
}

async function startGatedRecognition(): Promise<GatedRecognition> {
  let open = () => {};
  let gate = Promise.resolve();
  let answered = 0;
  const state: { reply: Reply } = { reply: { text: '' } };
  const service = await startService(async (request, response) => {
    if (request.method !== 'POST' || request.path !== '/v1/audio/transcriptions') {
      response.writeHead(404).end('not found');
      return;
    }
    await gate;
    const reply = state.reply;
    answered += 1;
    if ('text' in reply) {
      response
        .writeHead(200, { 'content-type': 'application/json' })
        .end(JSON.stringify({ text: reply.text }));
    } else {
      response.writeHead(reply.status, { 'content-type': 'text/plain' }).end(reply.body);
    }
  });
  return Object.defineProperties(service as GatedRecognition, {
    reply: { get: () => state.reply, set: (next: Reply) => (state.reply = next) },
    closeGate: { value: () => (gate = new Promise<void>((resolve) => (open = resolve))) },
    openGate: { value: () => open() },
    answered: { value: () => answered },
  });
}

/** Built files that only the main window and its lazily loaded panels use. */
function mainWindowFiles(): string[] {
  const manifestPath = fileURLToPath(new URL('../build-info/manifest.json', import.meta.url));
  const chunks = JSON.parse(readFileSync(manifestPath, 'utf8')) as Record<
    string,
    {
      file: string;
      imports?: string[];
      dynamicImports?: string[];
      css?: string[];
      assets?: string[];
    }
  >;
  const reach = (key: string, lazy: boolean, seen = new Set<string>()): Set<string> => {
    if (seen.has(key) || !chunks[key]) return seen;
    seen.add(key);
    for (const next of [
      ...(chunks[key].imports ?? []),
      ...(lazy ? (chunks[key].dynamicImports ?? []) : []),
    ]) {
      reach(next, lazy, seen);
    }
    return seen;
  };
  const files = (keys: Set<string>) =>
    new Set(
      [...keys].flatMap((key) => [
        chunks[key].file,
        ...(chunks[key].css ?? []),
        ...(chunks[key].assets ?? []),
      ]),
    );
  const hud = files(reach('src/hud/HudView.tsx', false, reach('index.html', false)));
  return [...files(reach('src/app/App.tsx', true))]
    .filter((file) => !hud.has(file))
    .map((file) => '/' + file);
}

interface HudPage {
  page: Page;
  requested: string[];
  /** The page's bridge messages, in order: each command's name, else the message's kind. */
  invoked: string[];
  events(): Promise<HudPayload[]>;
  rendered(): Promise<Rendered[]>;
  /** Forgets what was rendered so far. */
  forget(): Promise<unknown>;
  now(): Promise<Rendered>;
}

/**
 * Opens the HUD window's page and records, from the first script on, every "kestrival:hud"
 * payload it receives and every distinct state of the capsule it renders.
 */
async function openHud(
  options: SessionOptions = {},
  beforeLoad?: () => Promise<unknown>,
): Promise<HudPage> {
  session = await openSession({ width: 172, height: 52, ...options });
  const { page } = session;
  const requested: string[] = [];
  const invoked: string[] = [];
  page.on('request', (request) => {
    const path = new URL(request.url()).pathname;
    requested.push(path);
    if (path === '/__kestrival/invoke') {
      const message = JSON.parse(request.postData() ?? '{}') as { cmd?: string; kind?: string };
      invoked.push(message.cmd ?? message.kind ?? '');
    }
  });
  await page.addInitScript((parts) => {
    const read = (): Rendered => {
      const classes = [...(document.querySelector(parts.capsule)?.classList ?? [])];
      const word = document.querySelector(parts.word);
      return {
        phase: classes.find((c) => c.startsWith('phase-'))?.slice(6) ?? '',
        mode: classes.find((c) => c.startsWith('mode-'))?.slice(5) ?? '',
        timer: document.querySelector(parts.timer)?.textContent ?? '',
        bars: [...document.querySelectorAll<HTMLElement>(parts.bars)].map((bar) =>
          parseFloat(bar.style.height),
        ),
        meter: document.querySelector(parts.meter)?.className ?? '',
        shimmer: document.querySelector(parts.shimmer) != null,
        word: word?.textContent ?? null,
        wordClass: word?.className ?? '',
        // The icon's name and the motion of the box it breathes in.
        motion: [
          document.querySelector(parts.emblem)?.getAttribute('class') ?? '',
          document.querySelector(parts.emblem)?.parentElement?.className ?? '',
        ].join(' '),
        colour: document.querySelector(parts.emblem)?.getAttribute('stroke') ?? '',
        // The stage is the page's one button.
        title: document.querySelector('[role="button"]')?.getAttribute('title') ?? '',
      };
    };
    const rendered: Rendered[] = [];
    const hudEvents: unknown[] = [];
    Object.assign(window, { __rendered: rendered, __hudEvents: hudEvents, __readCapsule: read });
    let last = '';
    new MutationObserver(() => {
      if (!document.querySelector(parts.capsule)) return;
      const now = read();
      const key = JSON.stringify(now);
      if (key !== last) rendered.push(now);
      last = key;
    }).observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
  }, drawn);
  await beforeLoad?.();
  await page.goto(client.hudUrl);
  await expect.poll(() => page.locator(drawn.capsule).count()).toBe(1);
  // The view's own listeners and its first view of the shell are in place.
  await expect.poll(() => invoked.includes('get_hud_view')).toBe(true);
  await page.evaluate(async () => {
    const seen = (window as unknown as { __hudEvents: unknown[] }).__hudEvents;
    await window.__KESTRIVAL__!.listen('kestrival:hud', (payload) => seen.push(payload));
  });
  // The view has applied the shell's current view; what it rendered before is the initial state.
  const [current] = (await client.invoke('get_hud_view')) as [HudPayload, string];
  await expect.poll(() => page.locator(`${drawn.capsule}.phase-${current.phase}`).count()).toBe(1);
  const forget = () =>
    page.evaluate(() => (window as unknown as { __rendered: unknown[] }).__rendered.splice(0));
  await forget();
  const global = <T>(name: string) =>
    page.evaluate((key) => (window as unknown as Record<string, T>)[key], name);
  return {
    page,
    requested,
    invoked,
    events: () => global<HudPayload[]>('__hudEvents'),
    rendered: () => global<Rendered[]>('__rendered'),
    forget,
    now: () =>
      page.evaluate(() => (window as unknown as { __readCapsule: () => Rendered }).__readCapsule()),
  };
}

/**
 * The first recording drawn with its timer past a second, as the page recorded it: a loaded
 * machine's polls of the live capsule can miss the second and a half that state lasts.
 */
const recordingPastASecond = (hud: HudPage) => async () =>
  (await hud.rendered()).find((s) => s.phase === 'recording' && parseFloat(s.timer) > 1);

/** A screenshot for a person, taken only if the capsule still shows `phase`. */
async function shotWhile(hud: HudPage, phase: string, name: string) {
  if ((await hud.now()).phase === phase) await shot(hud.page, name);
}

/** The phases in the order they were rendered (or told), repeats folded. */
const phasesOf = (states: { phase: string }[]) =>
  states.map((s) => s.phase).filter((p, i, all) => i === 0 || all[i - 1] !== p);

/**
 * The phases the page drew from the recording on: the resting HUD it was told after the last
 * one's hide reaches it once its window has gone, which a loaded machine may draw after the next
 * test has begun to watch.
 */
const drawnFromRecording = (states: { phase: string }[]) => {
  const phases = phasesOf(states);
  return phases.slice(Math.max(phases.indexOf('recording'), 0));
};

/**
 * The phases of a dictation that ends in "done", as the page was told them (from its recording
 * on) and as it drew them. The done shows only briefly before the HUD goes: a loaded machine may
 * hand the page the done and the idle after it in one delivery and draw only the idle, so the done
 * is read from what the page was told, and what it drew is checked for what it may be.
 */
async function expectDonePhases(hud: HudPage) {
  const told = phasesOf(await hud.events());
  expect(told.slice(told.indexOf('recording'))).toEqual([
    'recording',
    'transcribing',
    'done',
    'idle',
  ]);
  expect(drawnFromRecording(await hud.rendered()).filter((phase) => phase !== 'done')).toEqual([
    'recording',
    'transcribing',
    'idle',
  ]);
}

/** The done state as the page drew it, if it drew it. */
const drawnDone = async (hud: HudPage) =>
  (await hud.rendered()).find((s) => s.phase === 'done') ?? null;

/** The events of a `keys` answer of the sim-control socket. */
const keyEvents = (answer: string) =>
  JSON.parse(answer.replace(/^ok /, '')) as {
    type: string;
    key: number;
    flags: number;
    text: string;
  }[];

const hudView = async () => (await client.invoke('get_hud_view')) as [HudPayload, string];

describe('the HUD following the simulated mouse', () => {
  let recognition: GatedRecognition;
  let speech: string;

  beforeAll(async () => {
    recognition = await startGatedRecognition();
    speech = join(client.home, 'speech.wav');
    await writeSpeechWav(speech, 2500);
    await client.invoke('patch_config', {
      patch: { asr: cloudRecognition(recognition, join(client.dataDir, 'models')) },
    });
  });
  afterAll(() => recognition.close());
  // A test that failed with its answers held must not hold up the next one.
  afterEach(() => recognition.openGate());

  async function theme(mode: string) {
    await client.invoke('patch_config', { patch: { theme_mode: mode } });
  }

  /** Holds the key for a WAV (the speech) once the mouse is connected and the last HUD went away. */
  async function hold(key: 'sw1' | 'sw2', wav = speech) {
    await expect
      .poll(
        async () =>
          ((await client.invoke('get_snapshot')) as { connection_status: string })
            .connection_status,
      )
      .toBe('connected');
    // A dictation an earlier test left running ends first (its recording and recognition).
    await expect.poll(async () => (await hudView())[0].phase, { timeout: 120_000 }).toBe('idle');
    expect(await client.simControl(`hold ${key} ${wav}`)).toBe('ok');
  }

  it.each([
    { mode: 'system', scheme: 'light', resolved: 'light' },
    { mode: 'dark', scheme: 'light', resolved: 'dark' },
  ] as const)(
    'follows a dictation from recording to its typed text and hides after it ($mode on a $scheme system)',
    async ({ mode, scheme, resolved }) => {
      await theme(mode);
      const hud = await openHud({ colorScheme: scheme });
      const { page } = hud;
      expect(await page.evaluate(() => document.documentElement.dataset.theme)).toBe(resolved);
      // The last dictation's HUD, hidden: the shell's current view.
      const [before] = await hudView();
      expect(await hud.now()).toMatchObject({
        phase: 'idle',
        timer: `${before.seconds.toFixed(1)}s`,
        word: null,
      });

      const text = '今天下午三点开会，记得带上样机';
      recognition.reply = { text };
      recognition.closeGate();
      await client.simControl('keys');
      await hold('sw1');
      await expect.poll(recordingPastASecond(hud)).toBeDefined();
      const recording = (await recordingPastASecond(hud)())!;
      expect(recording).toMatchObject({
        phase: 'recording',
        mode: 'voice',
        meter: 'wave-meter compact active',
        motion: expect.stringContaining('hud-o-breathe'),
      });
      expect(recording.title).toMatch(/^会话 #\d+ · 松开 SW1 完成上屏$/);
      const backgrounds = await page.evaluate(() =>
        [document.documentElement, document.body, document.getElementById('root')!].map(
          (el) => getComputedStyle(el).backgroundColor,
        ),
      );
      expect(backgrounds).toEqual(['rgba(0, 0, 0, 0)', 'rgba(0, 0, 0, 0)', 'rgba(0, 0, 0, 0)']);
      await shotWhile(hud, 'recording', `client-hud-recording-${resolved}`);

      await expect.poll(async () => (await hud.now()).phase).toBe('transcribing');
      expect(await hud.now()).toMatchObject({
        timer: '2.5s',
        shimmer: true,
        bars: [],
        title: '正在定稿上屏…',
        motion: expect.stringContaining('hud-o-pulse'),
      });
      expect((await hudView())[0]).toMatchObject({ visible: true, phase: 'transcribing' });
      await shot(page, `client-hud-transcribing-${resolved}`);

      recognition.openGate();
      await expect.poll(async () => (await hud.now()).phase).not.toBe('transcribing');
      await shot(page, `client-hud-done-${resolved}`);
      await expect.poll(async () => (await hud.now()).phase).toBe('idle');

      // What "已上屏" stands for: the recognised text went to the focused application.
      const typed = keyEvents(await client.simControl('keys'));
      expect(
        typed
          .filter((k) => k.type === 'down')
          .map((k) => k.text)
          .join(''),
      ).toBe(text);
      const events = await hud.events();
      const done = events.find((e) => e.phase === 'done');
      expect(done).toMatchObject({ visible: true, mode: 'voice', text, seconds: 2.5 });
      expect(events.at(-1)).toMatchObject({ visible: false, phase: 'idle', text });
      expect(await hudView()).toEqual([events.at(-1), mode]);

      const rendered = await hud.rendered();
      await expectDonePhases(hud);
      const drawnWord = await drawnDone(hud);
      if (drawnWord)
        expect(drawnWord).toMatchObject({
          word: '已上屏',
          wordClass: 'hud-mini-state',
          timer: '2.5s',
        });

      // The timer counts with the frames and the waveform moves with the audio's own levels.
      const recordingStates = rendered.filter((s) => s.phase === 'recording');
      const timers = recordingStates.map((s) => parseFloat(s.timer));
      expect(timers).toEqual([...timers].sort((a, b) => a - b));
      expect(timers[0]).toBeLessThan(1);
      expect(timers.at(-1)).toBeGreaterThanOrEqual(2);
      expect(new Set(recordingStates.map((s) => s.bars.join())).size).toBeGreaterThan(5);
      for (const state of recordingStates) {
        expect(state.bars).toHaveLength(8);
        for (const height of state.bars) expect(height).toBeGreaterThanOrEqual(12);
      }
      const levels = events.filter((e) => e.phase === 'recording').map((e) => e.level);
      expect(Math.min(...levels)).toBeLessThan(0.4);
      expect(Math.max(...levels)).toBeGreaterThan(0.8);
      // Every drawing is the last 8 values of a waveform the engine sent.
      const drawable = new Set(
        events
          .filter((e) => e.phase === 'recording')
          .map((e) =>
            waveBars(e.waveform.slice(-8), true, true)
              .map((bar) => parseFloat(bar.height))
              .join(),
          ),
      );
      expect(recordingStates.filter((state) => !drawable.has(state.bars.join()))).toEqual([]);

      // Neither the main window nor its lazily loaded panels were ever asked for.
      const mainOnly = mainWindowFiles();
      expect(mainOnly.length).toBeGreaterThan(1);
      expect(hud.requested.filter((path) => mainOnly.includes(path))).toEqual([]);
      // Besides its view, it only told the shell what its frames showed.
      const reports = hud.invoked.filter((command) => command !== 'get_hud_view');
      expect(reports.length).toBeGreaterThan(0);
      expect(new Set(reports)).toEqual(new Set(['painted']));
      expect(await cspViolations(page)).toEqual([]);
    },
  );
  it('opened in the middle of a dictation, shows it from the shell’s current view on', async () => {
    await theme('dark');
    recognition.reply = { text: '中途打开的悬浮条' };
    const long = join(client.home, 'long-speech.wav');
    await writeSpeechWav(long, 6000);
    const hud = await openHud({}, async () => {
      await hold('sw1', long);
      await expect.poll(async () => (await hudView())[0].seconds).toBeGreaterThan(0.5);
    });
    // The page's first drawing is the recording under way; it may come from an event the shell
    // sent just before the view was read, so its timer may be a little behind the view's.
    const first = await hud.now();
    expect(first).toMatchObject({ phase: 'recording', mode: 'voice', bars: expect.any(Array) });
    expect(parseFloat(first.timer)).toBeGreaterThan(0);
    expect(first.bars).toHaveLength(8);
    // The answer waits until the page has shown the recognition (a quick one may be drawn over).
    recognition.closeGate();
    await expect
      .poll(async () => (await hud.now()).phase, { timeout: 30_000 })
      .toBe('transcribing');
    recognition.openGate();
    await expect.poll(async () => (await hud.now()).phase).toBe('idle');
    await expectDonePhases(hud);
  });

  it(
    'puts the HUD away on a click, and the outcome that comes later does not bring it back',
    { timeout: 180_000 },
    async () => {
      await theme('dark');
      const hud = await openHud();
      const { page } = hud;
      const text = '这句话在收起之后才转写完成';
      recognition.reply = { text };
      recognition.closeGate();
      const answeredBefore = recognition.answered();
      await hold('sw1');
      await expect
        .poll(async () => (await hud.now()).phase, { timeout: 30_000 })
        .toBe('transcribing');
      const [beforeClick] = await hudView();
      expect(beforeClick).toMatchObject({ visible: true, phase: 'transcribing' });

      const invokedBefore = hud.invoked.length;
      await page.getByRole('button', { name: '语音状态悬浮条，点击收起' }).click();
      // The page asks the shell and waits for its answer: it never changes itself on the click.
      await expect
        .poll(() => hud.invoked.slice(invokedBefore).filter((command) => command !== 'painted'))
        .toEqual(['dismiss_hud']);
      expect(await page.locator(drawn.capsule).count()).toBe(1);
      await expect.poll(async () => (await hud.now()).phase).toBe('idle');
      const [dismissed] = await hudView();
      expect(dismissed).toMatchObject({ visible: false, phase: 'idle', seconds: 2.5 });
      expect((await hud.events()).at(-1)).toEqual(dismissed);

      // The recognition finishes after the dismiss: the text is typed, the HUD stays away. The log
      // line and the HUD change under one lock, so the view read after the line shows the outcome.
      recognition.openGate();
      await expect.poll(() => recognition.answered()).toBe(answeredBefore + 1);
      await expect
        .poll(async () =>
          ((await client.invoke('get_snapshot')) as { logs: { message: string }[] }).logs.some(
            (l) => l.message.endsWith(`: ${text}`),
          ),
        )
        .toBe(true);
      expect((await hudView())[0]).toEqual(dismissed);
      expect((await hud.events()).filter((e) => e.phase === 'done')).toEqual([]);
      expect(drawnFromRecording(await hud.rendered())).toEqual([
        'recording',
        'transcribing',
        'idle',
      ]);
      expect(hud.invoked.filter((command) => command === 'open_accessibility_settings')).toEqual(
        [],
      );
      expect(await cspViolations(page)).toEqual([]);
    },
  );

  it('keeps the HUD away for the rest of a dictation clicked away while recording', async () => {
    await theme('dark');
    const hud = await openHud();
    const { page } = hud;
    const text = '按住时就收起了悬浮条';
    recognition.reply = { text };
    // A recording long enough to be clicked while it runs, on a loaded machine too.
    const long = join(client.home, 'long-speech.wav');
    await writeSpeechWav(long, 6000);
    await hold('sw1', long);
    await expect.poll(async () => (await hud.now()).phase).toBe('recording');
    await hudStage(page).click();
    await expect.poll(async () => (await hud.now()).phase).toBe('idle');
    const clickedAt = (await hud.events()).length;
    // The frames go on and the recording is transcribed and typed, all with the window hidden.
    await expect
      .poll(async () =>
        ((await client.invoke('get_snapshot')) as { logs: { message: string }[] }).logs.some((l) =>
          l.message.endsWith(`: ${text}`),
        ),
      )
      .toBe(true);
    await expect.poll(async () => (await hudView())[0].phase).toBe('idle');
    const later = (await hud.events()).slice(clickedAt);
    expect(later.length).toBeGreaterThan(0);
    expect(later.filter((e) => e.visible)).toEqual([]);
    expect((await hudView())[0]).toMatchObject({ visible: false, phase: 'idle' });
  });

  it('shows a voice macro that ran in the warm colour with the macro name, following a live theme switch', async () => {
    await theme('dark');
    const hud = await openHud();
    const { page } = hud;
    expect(await page.evaluate(() => document.documentElement.dataset.theme)).toBe('dark');
    // The theme event reaches the HUD window while it shows nothing.
    await theme('light');
    await expect
      .poll(() => page.evaluate(() => document.documentElement.dataset.theme))
      .toBe('light');
    expect((await hud.now()).colour).toBe('rgba(28,28,30,0.4)');
    await hud.forget();

    recognition.reply = { text: '清空' };
    recognition.closeGate();
    await client.simControl('keys');
    await hold('sw2');
    await expect.poll(recordingPastASecond(hud)).toBeDefined();
    const recording = (await recordingPastASecond(hud)())!;
    expect(recording).toMatchObject({
      mode: 'macro',
      motion: expect.stringMatching(/lucide-zap.*hud-o-breathe/),
    });
    expect(recording.title).toMatch(/^语音宏 #\d+ · 说出指令后松开 SW2$/);
    await shotWhile(hud, 'recording', 'client-hud-macro-recording-light');
    await expect.poll(async () => (await hud.now()).phase).toBe('transcribing');
    expect(await hud.now()).toMatchObject({
      mode: 'macro',
      shimmer: true,
      title: '正在匹配语音宏…',
    });
    await shot(page, 'client-hud-macro-transcribing-light');

    recognition.openGate();
    await expect.poll(async () => (await hud.now()).phase).not.toBe('transcribing');
    await shot(page, 'client-hud-macro-done-light');
    await expect.poll(async () => (await hud.now()).phase).toBe('idle');
    const done = await drawnDone(hud);
    // "全选删除 / 清空": the first six characters of the macro's name.
    if (done)
      expect(done).toMatchObject({
        mode: 'macro',
        word: '全选删除 /',
        motion: expect.stringContaining('lucide-check'),
        colour: '#E25B00',
      });
    expect((await hud.events()).find((e) => e.phase === 'done')).toMatchObject({
      mode: 'macro',
      text: '全选删除 / 清空',
    });
    await expectDonePhases(hud);
    // The HUD tells of the steps that ran: command-A, then backspace.
    const keys = keyEvents(await client.simControl('keys'));
    expect(keys.filter((k) => k.type === 'down').map((k) => k.key)).toEqual([55, 0, 51]);
    expect(await page.evaluate(() => document.documentElement.dataset.theme)).toBe('light');
    expect(await cspViolations(page)).toEqual([]);
  });
  it.each([
    { resolved: 'dark', putAway: 'the hide' },
    { resolved: 'light', putAway: 'Escape' },
  ] as const)(
    'shows a failed recognition with its reason in the warm colour ($resolved, put away by $putAway)',
    async ({ resolved, putAway }) => {
      await theme(resolved);
      const hud = await openHud();
      const { page } = hud;
      // The service's own words reach the HUD: markup in them is text.
      recognition.reply = {
        status: 500,
        body: '<img src=x onerror="window.__injected=1">model overloaded',
      };
      recognition.closeGate();
      await hold('sw1');
      await expect.poll(async () => (await hud.now()).phase).toBe('transcribing');
      recognition.openGate();
      await expect.poll(async () => (await hud.now()).phase).toBe('error');
      await shot(page, `client-hud-error-${resolved}`);
      const failed = await hud.now();
      const [shown] = await hudView();
      expect(shown).toMatchObject({ visible: true, phase: 'error', mode: 'voice' });
      expect(shown.note).toContain('500');
      expect(shown.note).toContain('<img src=x onerror="window.__injected=1">model overloaded');
      expect(failed).toMatchObject({
        word: shown.note,
        wordClass: 'hud-mini-state err',
        title: shown.note,
        motion: expect.stringContaining('lucide-triangle-alert'),
        colour: resolved === 'dark' ? '#FF6700' : '#E25B00',
      });
      expect(await page.locator(drawn.word).evaluate((word) => getComputedStyle(word).color)).toBe(
        resolved === 'dark' ? 'rgb(255, 103, 0)' : 'rgb(226, 91, 0)',
      );

      if (putAway === 'Escape') {
        const invokedBefore = hud.invoked.length;
        await hudStage(page).focus();
        await page.keyboard.press('Escape');
        await expect
          .poll(() => hud.invoked.slice(invokedBefore).filter((command) => command !== 'painted'))
          .toEqual(['dismiss_hud']);
      }
      await expect.poll(async () => (await hud.now()).phase).toBe('idle');
      expect(drawnFromRecording(await hud.rendered())).toEqual([
        'recording',
        'transcribing',
        'error',
        'idle',
      ]);
      expect((await hudView())[0]).toMatchObject({ visible: false, phase: 'idle' });
      expect(await page.locator('img').count()).toBe(0);
      expect(
        await page.evaluate(() => (window as unknown as { __injected?: number }).__injected),
      ).toBeUndefined();
      expect(await cspViolations(page)).toEqual([]);
    },
  );

  it('renders markup in a recognised command literally and runs none of it', async () => {
    await theme('dark');
    const hud = await openHud();
    const { page } = hud;
    const said = '<img src=x onerror="window.__injected=1"><b>打开</b>';
    recognition.reply = { text: said };
    await hold('sw2');
    await expect.poll(async () => (await hud.now()).phase).toBe('error');
    await shot(page, 'client-hud-macro-unmatched-dark');
    const [shown] = await hudView();
    expect(shown).toMatchObject({
      mode: 'macro',
      phase: 'error',
      text: said,
      note: `未匹配宏: ${said}`,
    });
    expect(await hud.now()).toMatchObject({
      word: `未匹配宏: ${said}`,
      title: `未匹配宏: ${said}`,
    });
    expect(await hudStage(page).locator('img, b').count()).toBe(0);
    expect(
      await page.evaluate(() => (window as unknown as { __injected?: number }).__injected),
    ).toBeUndefined();
    expect(await cspViolations(page)).toEqual([]);
  });
});

// The main window's panels against the real client on its loopback host, with the simulated
// mouse dictating through a loopback recognition service: the voice macros saved, matched and
// run (from the panel and by SW2), the recordings history with deletion and re-transcription,
// the engine's log, the diagnostics polling and its redacted report, and the general settings.
import { existsSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import type { Page, Request } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { AppSnapshot, LogEntry, RecordingItem } from '../src/api/types';
import { cspViolations, openSession, type Session } from './browser';
import { startClient, type RunningClient } from './client';
import {
  cloudRecognition,
  readClipboard,
  startRecognitionStub,
  startXvfb,
  writeSpeechWav,
  type RecognitionStub,
  type XDisplay,
} from './services';
import { shot } from './shots';

const SECRET = 'sk-e2e-secret-key';

let session: Session | undefined;
afterEach(async () => {
  await session?.close();
  session = undefined;
});

interface Rig {
  client: RunningClient;
  stub: RecognitionStub;
  wav: string;
}

/** A client in debug mode whose recognition goes to a loopback stub, its mouse connected. */
async function startRig(answers: string[], env?: Record<string, string>): Promise<Rig> {
  const stub = await startRecognitionStub(answers);
  const client = await startClient({ env });
  try {
    // The pages are served before the engine has started: wait until it answers.
    await until(() => snapshot(client).then(() => true, () => false), 'the engine started');
    await client.invoke('patch_config', {
      patch: { debug_mode: true, asr: cloudRecognition(stub, join(client.dataDir, 'models')) },
    });
    await until(async () => (await snapshot(client)).connection_status === 'connected', 'the mouse connected');
    const wav = join(client.home, 'speech.wav');
    await writeSpeechWav(wav, 1200);
    return { client, stub, wav };
  } catch (error) {
    await stopRig({ client, stub, wav: '' });
    throw error;
  }
}

async function stopRig(rig: Rig | undefined) {
  await rig?.client.stop();
  await rig?.stub.close();
}

/** Polls `check` (also outside a test, where expect.poll is not at hand) for up to 30 s. */
async function until(check: () => Promise<boolean>, what: string) {
  const end = Date.now() + 30_000;
  while (!(await check())) {
    if (Date.now() > end) throw new Error(`timed out waiting until ${what}`);
    await new Promise((wake) => setTimeout(wake, 50));
  }
}

const snapshot = (client: RunningClient) => client.invoke('get_snapshot') as Promise<AppSnapshot>;
const recordings = (client: RunningClient) => client.invoke('list_recordings') as Promise<RecordingItem[]>;

/** One SW1 dictation, settled: its recording listed with a finished transcript. */
async function dictate(rig: Rig): Promise<RecordingItem> {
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

async function openMain(client: RunningClient, colorScheme: 'dark' | 'light' = 'dark'): Promise<Page> {
  session = await openSession({ colorScheme, height: 900 });
  await session.page.goto(client.mainUrl);
  await session.page.locator('.app-shell').waitFor();
  return session.page;
}

/** A sidebar entry, by the start of its label (the count badge follows it). */
async function go(page: Page, label: string) {
  await page.getByRole('navigation', { name: '主导航' }).getByRole('button', { name: new RegExp(`^${label}`) }).click();
}

/** The notice shown now, "" when none (never waits for one: polls do). */
const toast = (page: Page) => page.locator('.toast-text').allTextContents().then((texts) => texts.join(''));

/** Every bridge command the page sends, in order. */
function commandsOf(page: Page): { cmd: string; at: number }[] {
  const seen: { cmd: string; at: number }[] = [];
  page.on('request', (request: Request) => {
    if (!request.url().includes('/__kestrival/invoke')) return;
    const body = JSON.parse(request.postData() ?? '{}') as { cmd?: string };
    seen.push({ cmd: body.cmd ?? '', at: Date.now() });
  });
  return seen;
}

const logLine = (entry: LogEntry) => `${entry.time} [${entry.level.toUpperCase()}] ${entry.message}`;

/** Pages of the main window in both system themes, each as its `show` leaves it. */
async function shotBothThemes(client: RunningClient, pages: Record<string, (page: Page) => Promise<void>>) {
  for (const scheme of ['dark', 'light'] as const) {
    const page = await openMain(client, scheme);
    await expect.poll(() => page.evaluate(() => document.documentElement.dataset.theme)).toBe(scheme);
    for (const [name, show] of Object.entries(pages)) {
      await show(page);
      // Past the page's entrance transitions (not the endless ones, such as a status pulse).
      await page.evaluate(() =>
        Promise.all(
          document
            .getAnimations()
            .filter((a) => a.effect?.getComputedTiming().endTime !== Infinity)
            .map((a) => a.finished.catch(() => null)),
        ),
      );
      await shot(page, `client-${name}-${scheme}`);
    }
    expect(await cspViolations(page)).toEqual([]);
    await session!.close();
    session = undefined;
  }
}

// History, log and diagnostics copy to the clipboard through the shell: this client gets an X
// display of its own, and the test reads the clipboard back as another application would.
describe('history, log console and diagnostics against the real client', () => {
  let rig: Rig;
  let x: XDisplay;
  const said = ['第一句：打开会议纪要', '第二句：明天上午十点开会', '第三句：记得带上电脑'];
  let made: RecordingItem[] = [];

  beforeAll(async () => {
    x = await startXvfb();
    rig = await startRig(said, { DISPLAY: x.display });
    for (let i = 0; i < said.length; i += 1) made.unshift(await dictate(rig));
  });
  afterAll(async () => {
    await stopRig(rig);
    await x?.stop();
  });

  it('lists the dictations newest first with their transcripts', async () => {
    expect(made.map((r) => r.transcript.text)).toEqual([...said].reverse());
    const page = await openMain(rig.client);
    const requested: string[] = [];
    page.on('request', (request) => requested.push(new URL(request.url()).pathname));
    await go(page, '语音历史');
    const cards = page.locator('article.transcript-card');
    await expect.poll(() => cards.count()).toBe(3);
    expect(await cards.evaluateAll((all) => all.map((card) => card.getAttribute('data-recording')))).toEqual(made.map((r) => r.name));
    expect(await page.locator('.transcript-body').allTextContents()).toEqual([...said].reverse());
    const meta = await cards.first().locator('.transcript-meta').textContent();
    expect(meta).toContain(`${made[0].seconds.toFixed(2)}s`);
    expect(meta).toContain('whisper-1');
    expect(await cards.first().locator('.transcript-foot').textContent()).toContain('status=done');
    expect(await page.locator('.path-line').first().textContent()).toBe(join(rig.client.dataDir, 'recordings'));
    // The page plays no audio: the folder button hands the recordings to the file manager.
    expect(await page.locator('audio').count()).toBe(0);
    expect(requested.filter((path) => path.endsWith('.wav'))).toEqual([]);
  });

  it('shows history, diagnostics and log console in both themes', async () => {
    await shotBothThemes(rig.client, {
      history: async (page) => {
        await go(page, '语音历史');
        await expect.poll(() => page.locator('article.transcript-card').count()).toBe(3);
      },
      diagnostics: async (page) => {
        await go(page, '工程诊断');
        await page.locator('.diag-tiles').waitFor();
      },
      logs: async (page) => {
        await go(page, '运行日志');
        await page.locator('.log-row').first().waitFor();
      },
    });
  });

  it('re-transcribes a recording with the service\'s new answer', async () => {
    const oldest = made[2];
    rig.stub.answers = ['重新识别：打开会议纪要第二版'];
    const page = await openMain(rig.client);
    await go(page, '语音历史');
    const card = page.locator(`article[data-recording="${oldest.name}"]`);
    await card.getByRole('button', { name: '重译', exact: true }).click();
    await expect.poll(() => toast(page)).toBe('正在重新识别…');
    await expect.poll(() => card.locator('.transcript-body').textContent()).toBe('重新识别：打开会议纪要第二版');
    const listed = (await recordings(rig.client)).find((r) => r.name === oldest.name)!;
    expect(listed.transcript).toMatchObject({ text: '重新识别：打开会议纪要第二版', status: 'done' });
    const sidecar = JSON.parse(await readFile(`${oldest.path}.transcript.json`, 'utf8')) as { text: string };
    expect(sidecar.text).toBe('重新识别：打开会议纪要第二版');
    made[2] = listed;
  });

  it('deletes a recording only on a second click within the arming delay', async () => {
    const middle = made[1];
    const page = await openMain(rig.client);
    await go(page, '语音历史');
    const card = page.locator(`article[data-recording="${middle.name}"]`);
    const remove = card.locator('button.subtle-danger');
    await remove.click();
    await expect.poll(() => remove.getAttribute('aria-label')).toBe('确认删除');
    // Left armed, it disarms by itself; the next click arms again.
    await expect.poll(() => remove.getAttribute('aria-label'), { timeout: 10_000 }).toBe('删除记录');
    await remove.click();
    await expect.poll(() => remove.getAttribute('aria-label')).toBe('确认删除');
    expect(existsSync(middle.path)).toBe(true);
    await remove.click();
    await expect.poll(() => toast(page)).toBe('已删除该条记录');
    await expect.poll(() => page.locator('article.transcript-card').count()).toBe(2);
    expect(existsSync(middle.path)).toBe(false);
    expect(existsSync(`${middle.path}.transcript.json`)).toBe(false);
    expect((await recordings(rig.client)).map((r) => r.name)).toEqual([made[0].name, made[2].name]);
    made = [made[0], made[2]];
  });

  it('copies a transcript, and the visible list as Markdown, to the clipboard', async () => {
    const page = await openMain(rig.client);
    await go(page, '语音历史');
    const cards = page.locator('article.transcript-card');
    await expect.poll(() => cards.count()).toBe(made.length);
    await cards.first().getByRole('button', { name: '复制', exact: true }).click();
    await expect.poll(() => cards.first().getByRole('button', { name: '已复制' }).count()).toBe(1);
    expect(await readClipboard(x.display)).toBe(made[0].transcript.text);

    const times = (await cards.locator('.transcript-meta').allTextContents()).map((meta) => meta.split(' · ')[0]);
    await page.getByRole('button', { name: '导出 Markdown' }).click();
    await expect.poll(() => toast(page)).toBe(`已复制 ${made.length} 条记录（Markdown 格式）`);
    const blocks = made.map((r, i) => `## ${times[i]} (${r.seconds.toFixed(1)}s)\n\n${r.transcript.text}\n`);
    expect(await readClipboard(x.display)).toBe(['# Kestrival 语音记录', '', ...blocks].join('\n'));

    await page.getByPlaceholder('搜索转写文本、文件名或模型…').fill('会议纪要');
    await expect.poll(() => cards.count()).toBe(1);
    await page.getByRole('button', { name: '导出 Markdown' }).click();
    await expect.poll(() => toast(page)).toBe('已复制 1 条记录（Markdown 格式）');
    expect(await readClipboard(x.display)).toContain('重新识别：打开会议纪要第二版');
  });

  it('polls the snapshot once a second only while the diagnostics page is shown and visible', async () => {
    session = await openSession({ height: 900 });
    const page = session.page;
    // Headless pages are never hidden: the window's visibility is the test's to set.
    await page.addInitScript(() => {
      let hidden = false;
      Object.defineProperty(document, 'visibilityState', { get: () => (hidden ? 'hidden' : 'visible') });
      Object.defineProperty(document, 'hidden', { get: () => hidden });
      (window as unknown as { setHidden: (value: boolean) => void }).setHidden = (value) => {
        hidden = value;
        document.dispatchEvent(new Event('visibilitychange'));
      };
    });
    const sent = commandsOf(page);
    const polls = () => sent.filter((c) => c.cmd === 'get_snapshot');
    await page.goto(rig.client.mainUrl);
    await page.locator('.app-shell').waitFor();
    await go(page, '工程诊断');
    const shownAt = Date.now();
    const before = polls().length;
    await expect.poll(() => polls().length - before, { timeout: 30_000 }).toBeGreaterThanOrEqual(4);
    const ticks = polls().slice(before);
    // The first refresh comes a second after the page appears; none come faster than that.
    expect(ticks[0].at - shownAt).toBeGreaterThanOrEqual(800);
    expect((ticks[ticks.length - 1].at - ticks[0].at) / (ticks.length - 1)).toBeGreaterThanOrEqual(800);

    const setHidden = (value: boolean) => page.evaluate((v) => (window as unknown as { setHidden: (h: boolean) => void }).setHidden(v), value);
    await setHidden(true);
    const whileHidden = polls().length;
    await page.waitForTimeout(2500);
    expect(polls().length - whileHidden).toBeLessThanOrEqual(1);
    const hiddenEnd = polls().length;
    // Shown again, it refreshes at once and goes on.
    await setHidden(false);
    await expect.poll(() => polls().length, { timeout: 900 }).toBeGreaterThan(hiddenEnd);
    await expect.poll(() => polls().length).toBeGreaterThanOrEqual(hiddenEnd + 3);

    // Switched off by its own button, and on again.
    await page.getByRole('button', { name: '实时轮询 1s' }).click();
    await page.getByRole('button', { name: '已暂停轮询' }).waitFor();
    const paused = polls().length;
    await page.waitForTimeout(2500);
    expect(polls().length - paused).toBeLessThanOrEqual(1);
    await page.getByRole('button', { name: '已暂停轮询' }).click();
    await expect.poll(() => polls().length).toBeGreaterThanOrEqual(paused + 3);

    await go(page, '概览');
    const left = polls().length;
    await page.waitForTimeout(2500);
    expect(polls().length - left).toBeLessThanOrEqual(1);
  });

  it('copies a redacted report of the shape the page promises, without the API key', async () => {
    const page = await openMain(rig.client);
    await go(page, '工程诊断');
    await page.getByRole('button', { name: /导出诊断 JSON/ }).click();
    await expect.poll(() => toast(page)).toBe('已复制 完整工程诊断报告 JSON（已脱敏 API Key）');
    const text = await readClipboard(x.display);
    expect(text).not.toContain(SECRET);
    const report = JSON.parse(text) as {
      exported_at: string;
      recordings_summary: Record<string, number>;
      snapshot: AppSnapshot & { hud: { waveform: unknown } };
    };
    expect(Object.keys(report)).toEqual(['exported_at', 'recordings_summary', 'snapshot']);
    expect(report.exported_at).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    expect(report.recordings_summary).toEqual({ total: made.length, complete: made.length, partial: 0 });
    expect(text.startsWith('{\n  "exported_at"')).toBe(true);
    expect(report.snapshot.config.asr.cloud_api_key).toBe('***REDACTED***');
    expect(report.snapshot.hud.waveform).toMatch(/^\[\d+ points\]$/);
    expect(report.snapshot.connection_status).toBe('connected');
    expect(report.snapshot.config.asr.cloud_base_url).toBe(`${rig.stub.url}/v1`);
    // Nor does the page show it anywhere, the JSON inspector included.
    await page.getByRole('button', { name: /实时 AppSnapshot JSON 检视器/ }).click();
    await expect.poll(() => page.locator('.diag-json').textContent()).toContain('***REDACTED***');
    expect(await page.content()).not.toContain(SECRET);
  });

  it('copies a path on click and reconnects the simulated mouse', async () => {
    const page = await openMain(rig.client);
    await go(page, '工程诊断');
    await page.getByTitle(`点击复制: ${rig.client.configPath}`).click();
    await expect.poll(() => toast(page)).toBe('已复制 配置文件路径');
    expect(await readClipboard(x.display)).toBe(rig.client.configPath);

    const before = (await snapshot(rig.client)).diagnostics.transport.disconnect_count;
    await page.getByRole('button', { name: '断开并重连链路' }).click();
    await expect.poll(() => toast(page)).toBe('已重新发起鼠标连接');
    await expect.poll(async () => (await snapshot(rig.client)).connection_status).toBe('connected');
    expect((await snapshot(rig.client)).diagnostics.transport.disconnect_count).toBeGreaterThan(before);
    await expect.poll(() => page.locator('.diag-tile').first().textContent()).toContain('CONNECTED');

    // The input method cannot be registered here: the shell's reason reaches the page.
    await page.getByRole('button', { name: '重新注册原生 IME' }).click();
    await expect.poll(() => toast(page)).toMatch(/^注册\/启用 IME 失败：尚未安装 KestrivalIME\.app/);
  });

  it('counts Enter, Backspace and wheel turns in the self-test, swallowing Enter while capturing', async () => {
    const page = await openMain(rig.client);
    await go(page, '工程诊断');
    const value = (key: string) => page.locator('.kv-row', { has: page.locator('.kv-key', { hasText: key }) }).locator('.kv-value').textContent();
    await page.getByRole('button', { name: '开始捕获' }).click();
    await page.keyboard.press('Enter');
    await page.keyboard.press('Enter');
    await page.keyboard.press('Backspace');
    await page.mouse.move(600, 400);
    await page.mouse.wheel(0, -120);
    await page.mouse.wheel(0, 120);
    await page.mouse.wheel(0, 120);
    // Horizontal scrolling is not the wheel under test.
    await page.mouse.wheel(120, 0);
    await expect.poll(() => value('光电滚轮')).toBe('↑ 1 / ↓ 2');
    expect(await value('SW3 · 确认回车')).toBe('HID 0x28 (Enter) · 2 次');
    expect(await value('SW4 · 退格删除')).toBe('HID 0x2A (Backspace) · 1 次');
    expect(await value('最近事件')).toMatch(/^Wheel DOWN \(Δy=[1-9]\d*\) @ \S/);
    // Enter on the focused reset button is counted, not a click.
    await page.getByRole('button', { name: '清零' }).focus();
    await page.keyboard.press('Enter');
    await expect.poll(() => value('SW3 · 确认回车')).toBe('HID 0x28 (Enter) · 3 次');
    await page.getByRole('button', { name: '清零' }).click();
    expect(await value('最近事件')).toBe('计数已重置');
    expect(await value('光电滚轮')).toBe('↑ 0 / ↓ 0');
    await page.getByRole('button', { name: '停止捕获' }).click();
    // Capture off, Enter reaches the focused button again: it starts capturing anew.
    await page.keyboard.press('Enter');
    await page.getByRole('button', { name: '停止捕获' }).waitFor();
    expect(await value('SW3 · 确认回车')).toBe('HID 0x28 (Enter) · 0 次');
  });

  it('shows, copies and clears the engine\'s own log', async () => {
    const page = await openMain(rig.client);
    await go(page, '运行日志');
    const rows = page.locator('.log-row');
    const shownRows = () =>
      rows.evaluateAll((all) =>
        all.map((row) => [row.querySelector('.log-time')!.textContent, row.querySelector('.log-level')!.textContent, row.querySelector('.log-message')!.textContent].join('|')),
      );
    // The page follows the engine's log through its snapshot events.
    let engineLog: LogEntry[] = [];
    await expect
      .poll(async () => {
        engineLog = (await snapshot(rig.client)).logs;
        return JSON.stringify(await shownRows()) === JSON.stringify(engineLog.map((e) => [e.time, e.level.toUpperCase(), e.message].join('|')));
      })
      .toBe(true);
    const messages = engineLog.map((e) => e.message);
    // What the three dictations and the re-transcription made the engine write.
    const expected = [
      ...said.flatMap((text, i) => [`开始录音 (SW1) · 会话 #${i + 1}`, `: ${text}`]),
      ': 重新识别：打开会议纪要第二版',
    ];
    for (const line of expected) expect(messages.some((m) => m.includes(line)), `a log line with "${line}"`).toBe(true);

    await page.getByRole('button', { name: '复制日志' }).click();
    await expect.poll(() => page.getByRole('button', { name: '已复制' }).count()).toBe(1);
    const copied = await readClipboard(x.display);
    expect(copied).toBe(engineLog.map(logLine).join('\n'));

    await page.getByRole('button', { name: '清空' }).click();
    await expect.poll(() => toast(page)).toBe('运行日志已清空');
    await expect.poll(() => rows.count()).toBe(1);
    expect(await rows.locator('.log-message').textContent()).toBe('运行日志已清空');
    await page.reload();
    await go(page, '运行日志');
    await expect.poll(() => rows.count()).toBe(1);
    expect((await snapshot(rig.client)).logs.map((e) => e.message)).toEqual(['运行日志已清空']);
  });
});

// Key events go to the client's recording keyboard here (no display), which `keys` reports.
describe('voice macros and general settings against the real client', () => {
  let rig: Rig;
  const trigger = '浏览器测试宏';

  beforeAll(async () => {
    rig = await startRig([trigger]);
  });
  afterAll(() => stopRig(rig));

  /** The key events the client's keyboard was given since the last call. */
  async function keys(): Promise<KeyEvent[]> {
    const answer = await rig.client.simControl('keys');
    expect(answer.startsWith('ok ')).toBe(true);
    return JSON.parse(answer.slice(3)) as KeyEvent[];
  }

  /** The key events given from now until there are at least `count` of them. */
  async function keysUntil(count: number): Promise<KeyEvent[]> {
    let seen: KeyEvent[] = [];
    await expect.poll(async () => (seen = [...seen, ...(await keys())]).length, { timeout: 30_000 }).toBeGreaterThanOrEqual(count);
    return seen;
  }

  it('records a macro from real key presses, saves, matches and runs it, by hand and by SW2', async () => {
    const page = await openMain(rig.client);
    await go(page, 'SW2 语音宏');
    await page.locator('.page-actions').getByRole('button', { name: '新建指令' }).click();
    await page.getByRole('button', { name: '快捷键组合' }).click();
    await page.getByPlaceholder('例如：打开飞书、发送消息').fill('浏览器宏');
    await page.getByPlaceholder('复制，拷贝').fill(`${trigger}， browser macro ；`);
    const rows = page.locator('.macro-step-row');
    const capture = async (row: number, press: string[]) => {
      await rows.nth(row).getByRole('button', { name: '按键盘录入' }).click();
      await expect.poll(() => rows.nth(row).getByRole('button', { name: '请按下组合键…' }).count()).toBe(1);
      for (const keys of press) await page.keyboard.press(keys);
      await expect.poll(() => rows.nth(row).getByRole('button', { name: '按键盘录入' }).count()).toBe(1);
    };
    // A modifier alone keeps waiting; the digit is the key's own, not the shifted character.
    await capture(0, ['Shift', 'Control+Shift+Digit2']);
    await page.getByRole('button', { name: '+ 快捷键' }).click();
    await capture(1, ['F5']);
    await page.getByRole('button', { name: '+ 快捷键' }).click();
    // Escape alone cancels and leaves the step as it was; with a modifier it is the key.
    await capture(2, ['Escape']);
    expect(await rows.nth(2).getByLabel('按键').inputValue()).toBe('enter');
    await capture(2, ['Meta+Shift+Escape']);
    await page.getByRole('button', { name: '保存', exact: true }).click();
    await expect.poll(() => toast(page)).toBe('已添加「浏览器宏」');

    const steps = [
      { type: 'key_combo', modifiers: ['ctrl', 'shift'], key: '2' },
      { type: 'key_combo', modifiers: [], key: 'f5' },
      { type: 'key_combo', modifiers: ['cmd', 'shift'], key: 'escape' },
    ];
    const saved = ((await rig.client.readConfig()).voice_macros as Record<string, unknown>[])[0];
    expect(saved).toEqual({ id: expect.stringMatching(/^custom-\d{13}$/), name: '浏览器宏', enabled: true, triggers: [trigger, 'browser macro'], steps });
    const card = page.locator('.macro-list article').first();
    expect(await card.locator('.macro-steps-line').textContent()).toBe('Ctrl + Shift + 2 → F5 → Ctrl + Shift + Esc');
    expect(await card.locator('.pill.neutral').textContent()).toBe(`${saved.id as string} · 3 steps`);

    // The tester asks the engine, which matches the new macro.
    await page.getByPlaceholder('输入模拟语音文本…').fill(`  ${trigger} `);
    await page.getByRole('button', { name: '测试匹配' }).click();
    const result = page.locator('.macro-test-result');
    await expect.poll(() => result.getAttribute('class')).toContain('ok');
    expect(await result.textContent()).toContain(`matched=true · executed=false · id=${saved.id as string} · trigger=${trigger} · steps=3`);
    expect(await keys()).toEqual([]);

    const pressed = [...combo([CTRL, SHIFT], 0x13), ...combo([], 0x60), ...combo([CMD, SHIFT], 0x35)];
    await card.getByRole('button', { name: '试运行' }).click();
    await expect.poll(() => toast(page)).toContain('浏览器宏');
    expect(await keysUntil(pressed.length)).toEqual(pressed);

    // Held SW2 with the recognition answering the trigger: the same keys, and the engine says so.
    expect(await rig.client.simControl(`hold sw2 ${rig.wav}`)).toBe('ok');
    expect(await keysUntil(pressed.length)).toEqual(pressed);
    const logs = (await snapshot(rig.client)).logs.map((e) => e.message);
    expect(logs.some((m) => m.startsWith(`语音宏已执行 [浏览器宏] ← 「${trigger}」`))).toBe(true);
  });

  it('runs nothing by SW2 for a macro switched off in the panel, nor with voice macros off, and deletes', async () => {
    const own = { id: 'custom-7', name: '保存全部', enabled: true, triggers: ['保存全部'], steps: [{ type: 'key_combo', modifiers: ['cmd', 'alt'], key: 's' }] };
    const copy = { id: 'builtin-copy', name: '复制', enabled: true, triggers: ['复制'], steps: [{ type: 'key_combo', modifiers: ['cmd'], key: 'c' }] };
    await rig.client.invoke('patch_config', { patch: { voice_macros: [own, copy], voice_macros_enabled: true } });
    await keys();
    const page = await openMain(rig.client);
    await go(page, 'SW2 语音宏');
    const card = page.locator('.macro-list article').first();
    await card.getByRole('switch', { name: '启用或停用' }).click();
    await expect.poll(async () => ((await rig.client.readConfig()).voice_macros as { enabled: boolean }[])[0].enabled).toBe(false);
    const sw2 = async (said: string, logged: string) => {
      rig.stub.answers = [said];
      expect(await rig.client.simControl(`hold sw2 ${rig.wav}`)).toBe('ok');
      await expect.poll(async () => (await snapshot(rig.client)).logs.some((e) => e.message === logged)).toBe(true);
    };
    await sw2('保存全部', '未匹配到语音宏指令: 「保存全部」');
    expect(await keys()).toEqual([]);

    await page.getByRole('switch', { name: '启用 SW2 语音宏' }).click();
    await expect.poll(async () => (await rig.client.readConfig()).voice_macros_enabled).toBe(false);
    await sw2('复制', '语音宏已停用，已忽略 SW2 指令「复制」');
    await page.getByPlaceholder('输入模拟语音文本…').fill('复制');
    await page.getByRole('button', { name: '匹配并执行' }).click();
    await expect.poll(() => toast(page)).toBe('语音宏总开关当前已关闭');
    expect(await page.locator('.toast-strip').getAttribute('class')).toContain('warm');
    expect(await keys()).toEqual([]);

    const remove = card.getByRole('button', { name: '删除', exact: true });
    await remove.click();
    await card.getByRole('button', { name: '确认删除' }).click();
    await expect.poll(() => toast(page)).toBe('已删除指令');
    await expect.poll(async () => ((await rig.client.readConfig()).voice_macros as { id: string }[]).map((m) => m.id)).toEqual(['builtin-copy']);
  });

  it('resets the list to the 56 built-ins, in the page and on disk', async () => {
    const own = { id: 'custom-1', name: '只剩这一条', enabled: true, triggers: ['只剩这一条'], steps: [] };
    await rig.client.invoke('patch_config', { patch: { voice_macros: [own], voice_macros_enabled: false } });
    const page = await openMain(rig.client);
    await go(page, 'SW2 语音宏');
    expect(await page.getByRole('button', { name: /^自定义 \(/ }).textContent()).toBe('自定义 (1)');
    await page.getByRole('button', { name: '恢复默认' }).click();
    await expect.poll(() => page.locator('.macro-list article').count()).toBe(56);
    expect(await page.getByRole('button', { name: /^全部 \(/ }).textContent()).toBe('全部 (56)');
    expect(await page.getByRole('button', { name: /^自定义 \(/ }).textContent()).toBe('自定义 (0)');
    const config = await rig.client.readConfig();
    const list = config.voice_macros as { id: string }[];
    expect(list).toHaveLength(56);
    expect(list.every((m) => m.id.startsWith('builtin-'))).toBe(true);
    expect(config.voice_macros_enabled).toBe(true);
  });

  it('shows the macros page and the general tab in both themes', async () => {
    await shotBothThemes(rig.client, {
      macros: async (page) => {
        await go(page, 'SW2 语音宏');
        await page.locator('.macro-list article').first().waitFor();
      },
      general: async (page) => {
        await go(page, '设置');
        await page.getByRole('tab', { name: '通用与外观' }).click();
        await page.getByRole('radio', { name: /跟随系统/ }).waitFor();
      },
    });
  });

  it('saves the theme to the configuration and applies it, also after a reload and in the HUD', async () => {
    const page = await openMain(rig.client, 'dark');
    await go(page, '设置');
    await page.getByRole('tab', { name: '通用与外观' }).click();
    await page.getByRole('radio', { name: /浅色模式/ }).click();
    await expect.poll(async () => (await rig.client.readConfig()).theme_mode).toBe('light');
    await expect.poll(() => page.evaluate(() => document.documentElement.dataset.theme)).toBe('light');
    await page.reload();
    await page.locator('.app-shell').waitFor();
    await expect.poll(() => page.evaluate(() => document.documentElement.dataset.theme)).toBe('light');
    const hud = await session!.context.newPage();
    await hud.goto(rig.client.hudUrl);
    await expect.poll(() => hud.evaluate(() => document.documentElement.dataset.theme)).toBe('light');
    await hud.close();

    await go(page, '设置');
    await page.getByRole('tab', { name: '通用与外观' }).click();
    await page.getByRole('radio', { name: /跟随系统/ }).click();
    await expect.poll(async () => (await rig.client.readConfig()).theme_mode).toBe('system');
    await expect.poll(() => page.evaluate(() => document.documentElement.dataset.theme)).toBe('dark');
  });

  it('saves the recordings folder override, and the next dictation lands there', async () => {
    const elsewhere = join(rig.client.home, '别处的录音');
    const page = await openMain(rig.client);
    await go(page, '设置');
    await page.getByRole('tab', { name: '通用与外观' }).click();
    const hudSwitch = page.getByRole('switch', { name: '说话时显示悬浮提示条' });
    await hudSwitch.click();
    await expect.poll(async () => (await rig.client.readConfig()).show_hud_on_record).toBe(false);
    await page.getByLabel('录音与转写目录 (recordings_dir)').fill(elsewhere);
    await page.getByRole('button', { name: '保存覆盖参数' }).click();
    await expect.poll(() => toast(page)).toBe('工程覆盖参数已保存');
    const config = await rig.client.readConfig();
    expect(config.recordings_dir).toBe(elsewhere);
    expect(config.ble_address).toBeNull();
    rig.stub.answers = ['换了文件夹的一句话'];
    const made = await dictate(rig);
    expect(made.path.startsWith(`${elsewhere}/`)).toBe(true);
    expect(existsSync(made.path)).toBe(true);
    await go(page, '语音历史');
    expect(await page.locator('.page-header .path-line').textContent()).toBe(elsewhere);
    await expect.poll(() => page.locator('.transcript-body').allTextContents()).toEqual(['换了文件夹的一句话']);
  });

  it('locks the link to the address saved in the overrides, trimmed, and frees it when blank', async () => {
    const address = (await snapshot(rig.client)).device!.address;
    const page = await openMain(rig.client);
    await go(page, '设置');
    await page.getByRole('tab', { name: '通用与外观' }).click();
    const field = page.getByLabel('BLE 设备地址锁定 (ble_address)');
    const save = async (text: string) => {
      await field.fill(text);
      await page.getByRole('button', { name: '保存覆盖参数' }).click();
      await expect.poll(() => toast(page)).toBe('工程覆盖参数已保存');
      await page.locator('.toast-strip').getByRole('button', { name: '关闭提示' }).click();
    };
    const status = async () => (await snapshot(rig.client)).connection_status;

    await save(`  ${address}  `);
    await expect.poll(async () => (await rig.client.readConfig()).ble_address).toBe(address);
    await expect.poll(status).toBe('connected');
    expect(await field.inputValue()).toBe(address);

    await save('00000000-0000-4000-8000-000000000000');
    await expect.poll(status).not.toBe('connected');
    await save('   ');
    await expect.poll(async () => (await rig.client.readConfig()).ble_address).toBeNull();
    await expect.poll(status, { timeout: 30_000 }).toBe('connected');
    expect((await snapshot(rig.client)).device!.address).toBe(address);
  });

  it('re-transcribes a recording from the history and types the new text', async () => {
    rig.stub.answers = ['先说的一句'];
    const made = await dictate(rig);
    await keys();
    rig.stub.answers = ['重新识别后输入的一句'];
    const page = await openMain(rig.client);
    await go(page, '语音历史');
    const card = page.locator(`article[data-recording="${made.name}"]`);
    await card.getByRole('button', { name: '重译并上屏' }).click();
    await expect.poll(() => toast(page)).toBe('正在重新识别并自动输入');
    await expect.poll(() => card.locator('.transcript-body').textContent()).toBe('重新识别后输入的一句');
    const typed = await keysUntil(1);
    expect(typed.map((event) => event.text).filter(Boolean)).toContain('重新识别后输入的一句');
  });

  it('leaves debug mode from the general tab: the debug pages go and the shell refuses the recordings', async () => {
    const page = await openMain(rig.client);
    await go(page, '设置');
    await page.getByRole('tab', { name: '通用与外观' }).click();
    await page.getByRole('switch', { name: '调试模式' }).click();
    await expect.poll(() => toast(page)).toBe('已返回标准模式');
    await expect.poll(async () => (await rig.client.readConfig()).debug_mode).toBe(false);
    const nav = page.getByRole('navigation', { name: '主导航' });
    expect(await nav.getByRole('button', { name: /^语音历史/ }).count()).toBe(0);
    expect(await nav.getByRole('button', { name: /^语音指令/ }).count()).toBe(1);
    await expect(rig.client.invoke('list_recordings')).rejects.toBe('语音历史仅在调试模式中可用');
  });
});

interface KeyEvent {
  type: string;
  key: number;
  flags: number;
  /** What the event types in place of the key's own characters ("" for none). */
  text?: string;
}

const SHIFT = { key: 0x38, flag: 131072 };
const CTRL = { key: 0x3b, flag: 262144 };
const CMD = { key: 0x37, flag: 1048576 };

/** What one key combination gives the keyboard: modifiers down in order, the key, then released in reverse. */
function combo(modifiers: { key: number; flag: number }[], key: number): KeyEvent[] {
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

// The recordings history and the engine's log against the real client, with the simulated mouse
// dictating through a loopback recognition service: the dictations listed, re-transcribed,
// deleted and copied, the redacted diagnostics report that counts them, and the log they wrote.
// History, log and report copy to the clipboard through the shell: this client gets an X display
// of its own, and the tests read the clipboard back as another application would.
import { existsSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import type { AppSnapshot, LogEntry, RecordingItem } from '../src/api/types';
import { queuedTasksRun } from './frames';
import { metaOf, transcriptOf } from './parts';
import { readClipboard } from './services';
import {
  dictate,
  go,
  openMain,
  panelRig,
  recordings,
  SECRET,
  shotPage,
  snapshot,
  toast,
} from './panelRig';

const said = ['第一句：打开会议纪要', '第二句：明天上午十点开会', '第三句：记得带上电脑'];
let made: RecordingItem[] = [];
const rig = panelRig({
  answers: said,
  display: true,
  ready: async (r) => {
    for (let i = 0; i < said.length; i += 1) made.unshift(await dictate(r));
  },
});

const logLine = (entry: LogEntry) =>
  `${entry.time} [${entry.level.toUpperCase()}] ${entry.message}`;

// The tests run in this order, each on what the one before left: three dictations, one
// re-transcribed, then one deleted.
describe('the recordings history against the real client', () => {
  it('lists the dictations newest first with their transcripts', async () => {
    expect(made.map((r) => r.transcript.text)).toEqual([...said].reverse());
    const page = await openMain(rig);
    const requested: string[] = [];
    page.on('request', (request) => requested.push(new URL(request.url()).pathname));
    await go(page, '语音历史');
    const cards = page.getByRole('article');
    await expect.poll(() => cards.count()).toBe(3);
    expect(
      await cards.evaluateAll((all) => all.map((card) => card.getAttribute('data-recording'))),
    ).toEqual(made.map((r) => r.name));
    expect(await cards.locator(transcriptOf).allTextContents()).toEqual([...said].reverse());
    const meta = await cards.first().locator(metaOf).textContent();
    expect(meta).toContain(`${made[0].seconds.toFixed(2)}s`);
    expect(meta).toContain('whisper-1');
    expect(await cards.first().getByText('status=done', { exact: true }).count()).toBe(1);
    const folder = join(rig.client.dataDir, 'recordings');
    expect(await page.getByTitle(folder, { exact: true }).textContent()).toBe(folder);
    // The page plays no audio: the folder button hands the recordings to the file manager.
    expect(await page.locator('audio').count()).toBe(0);
    expect(requested.filter((path) => path.endsWith('.wav'))).toEqual([]);
  });

  it.each(['dark', 'light'] as const)('shows the history in the %s theme', async (scheme) => {
    await shotPage(rig, 'history', scheme, async (page) => {
      await go(page, '语音历史');
      await expect.poll(() => page.getByRole('article').count()).toBe(3);
    });
  });

  it("re-transcribes a recording with the service's new answer", async () => {
    const oldest = made[2];
    rig.stub.answers = ['重新识别：打开会议纪要第二版'];
    const page = await openMain(rig);
    await go(page, '语音历史');
    const card = page.locator(`article[data-recording="${oldest.name}"]`);
    await card.getByRole('button', { name: '重译', exact: true }).click();
    await expect.poll(() => toast(page)).toBe('正在重新识别…');
    await expect
      .poll(() => card.locator(transcriptOf).textContent())
      .toBe('重新识别：打开会议纪要第二版');
    const listed = (await recordings(rig.client)).find((r) => r.name === oldest.name)!;
    expect(listed.transcript).toMatchObject({
      text: '重新识别：打开会议纪要第二版',
      status: 'done',
    });
    const sidecar = JSON.parse(await readFile(`${oldest.path}.transcript.json`, 'utf8')) as {
      text: string;
    };
    expect(sidecar.text).toBe('重新识别：打开会议纪要第二版');
    made[2] = listed;
  });

  it('deletes a recording only on a second click within the arming delay', async () => {
    const middle = made[1];
    const page = await openMain(rig, 'dark', (p) => p.clock.install());
    await go(page, '语音历史');
    const card = page.locator(`article[data-recording="${middle.name}"]`);
    const remove = card.getByRole('button', { name: /^(删除记录|确认删除)$/ });
    await remove.waitFor();
    // From here the page's time moves only when the test moves it.
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
    await remove.click();
    await expect.poll(() => remove.getAttribute('aria-label')).toBe('确认删除');
    // Left armed, it disarms by itself after 3 s; the next click arms again.
    await page.clock.runFor(2999);
    await queuedTasksRun(page);
    expect(await remove.getAttribute('aria-label')).toBe('确认删除');
    await page.clock.runFor(1);
    await expect.poll(() => remove.getAttribute('aria-label')).toBe('删除记录');
    await remove.click();
    await expect.poll(() => remove.getAttribute('aria-label')).toBe('确认删除');
    expect(existsSync(middle.path)).toBe(true);
    await remove.click();
    await expect.poll(() => toast(page)).toBe('已删除该条记录');
    await expect.poll(() => page.getByRole('article').count()).toBe(2);
    expect(existsSync(middle.path)).toBe(false);
    expect(existsSync(`${middle.path}.transcript.json`)).toBe(false);
    expect((await recordings(rig.client)).map((r) => r.name)).toEqual([made[0].name, made[2].name]);
    made = [made[0], made[2]];
  });

  it('copies a transcript, and the visible list as Markdown, to the clipboard', async () => {
    const page = await openMain(rig);
    await go(page, '语音历史');
    const cards = page.getByRole('article');
    await expect.poll(() => cards.count()).toBe(made.length);
    await cards.first().getByRole('button', { name: '复制', exact: true }).click();
    await expect.poll(() => cards.first().getByRole('button', { name: '已复制' }).count()).toBe(1);
    expect(await readClipboard(rig.x.display)).toBe(made[0].transcript.text);

    const times = (await cards.locator(metaOf).allTextContents()).map(
      (meta) => meta.split(' · ')[0],
    );
    await page.getByRole('button', { name: '导出 Markdown' }).click();
    await expect.poll(() => toast(page)).toBe(`已复制 ${made.length} 条记录（Markdown 格式）`);
    const blocks = made.map(
      (r, i) => `## ${times[i]} (${r.seconds.toFixed(1)}s)\n\n${r.transcript.text}\n`,
    );
    expect(await readClipboard(rig.x.display)).toBe(
      ['# Kestrival 语音记录', '', ...blocks].join('\n'),
    );

    await page.getByPlaceholder('搜索转写文本、文件名或模型…').fill('会议纪要');
    await expect.poll(() => cards.count()).toBe(1);
    await page.getByRole('button', { name: '导出 Markdown' }).click();
    await expect.poll(() => toast(page)).toBe('已复制 1 条记录（Markdown 格式）');
    expect(await readClipboard(rig.x.display)).toContain('重新识别：打开会议纪要第二版');
  });

  it('copies a redacted report of the shape the page promises, without the API key', async () => {
    const page = await openMain(rig);
    await go(page, '工程诊断');
    await page.getByRole('button', { name: /导出诊断 JSON/ }).click();
    await expect.poll(() => toast(page)).toBe('已复制 完整工程诊断报告 JSON（已脱敏 API Key）');
    const text = await readClipboard(rig.x.display);
    expect(text).not.toContain(SECRET);
    const report = JSON.parse(text) as {
      exported_at: string;
      recordings_summary: Record<string, number>;
      snapshot: AppSnapshot & { hud: { waveform: unknown } };
    };
    expect(Object.keys(report)).toEqual(['exported_at', 'recordings_summary', 'snapshot']);
    expect(report.exported_at).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    expect(report.recordings_summary).toEqual({
      total: made.length,
      complete: made.length,
      partial: 0,
    });
    expect(text.startsWith('{\n  "exported_at"')).toBe(true);
    expect(report.snapshot.config.asr.cloud_api_key).toBe('***REDACTED***');
    expect(report.snapshot.hud.waveform).toMatch(/^\[\d+ points\]$/);
    expect(report.snapshot.connection_status).toBe('connected');
    expect(report.snapshot.config.asr.cloud_base_url).toBe(`${rig.stub.url}/v1`);
    // Nor does the page show it anywhere, the JSON inspector included.
    await page.getByRole('button', { name: /实时 AppSnapshot JSON 检视器/ }).click();
    await expect
      .poll(() => page.getByRole('region', { name: /AppSnapshot JSON 检视器/ }).textContent())
      .toContain('***REDACTED***');
    expect(await page.content()).not.toContain(SECRET);
  });

  it("shows, copies and clears the engine's own log", async () => {
    const page = await openMain(rig);
    await go(page, '运行日志');
    const rows = page.getByRole('list', { name: '运行日志' }).getByRole('listitem');
    // A row reads its time, its level and its message, one after the other.
    const shownRows = () => rows.allTextContents();
    // The page follows the engine's log through its snapshot events.
    let engineLog: LogEntry[] = [];
    await expect
      .poll(async () => {
        engineLog = (await snapshot(rig.client)).logs;
        return (
          JSON.stringify(await shownRows()) ===
          JSON.stringify(engineLog.map((e) => `${e.time}${e.level.toUpperCase()}${e.message}`))
        );
      })
      .toBe(true);
    const messages = engineLog.map((e) => e.message);
    // What the three dictations and the re-transcription made the engine write.
    const expected = [
      ...said.flatMap((text, i) => [`开始录音 (SW1) · 会话 #${i + 1}`, `: ${text}`]),
      ': 重新识别：打开会议纪要第二版',
    ];
    for (const line of expected)
      expect(
        messages.some((m) => m.includes(line)),
        `a log line with "${line}"`,
      ).toBe(true);

    await page.getByRole('button', { name: '复制日志' }).click();
    await expect.poll(() => page.getByRole('button', { name: '已复制' }).count()).toBe(1);
    const copied = await readClipboard(rig.x.display);
    expect(copied).toBe(engineLog.map(logLine).join('\n'));

    await page.getByRole('button', { name: '清空' }).click();
    await expect.poll(() => toast(page)).toBe('运行日志已清空');
    await expect.poll(() => rows.count()).toBe(1);
    expect(await rows.textContent()).toMatch(/[A-Z]运行日志已清空$/);
    await page.reload();
    await go(page, '运行日志');
    await expect.poll(() => rows.count()).toBe(1);
    expect((await snapshot(rig.client)).logs.map((e) => e.message)).toEqual(['运行日志已清空']);
  });
});

// The main window's panels in a real browser, mounted by the harness page on the preview data:
// key capture from real key presses, the history's delete arming, the log console, the
// diagnostics polling and its redacted report, and screenshots in both themes.
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build, preview, type PreviewServer } from 'vite';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { openSession, type Session } from './browser';
import { shot } from './shots';

const root = fileURLToPath(new URL('..', import.meta.url));
let outDir = '';
let server: PreviewServer;
let origin = '';
let session: Session | undefined;

// The harness is built once, as the product's pages are, and served as files: a development
// server would compile every module on the first page's request and run React's development
// build, which on a loaded machine costs the first test most of its time limit.
beforeAll(async () => {
  outDir = await mkdtemp(join(tmpdir(), 'kestrival-panels-'));
  const config = {
    root,
    configFile: false as const,
    logLevel: 'error' as const,
    build: { outDir, emptyOutDir: true, rollupOptions: { input: 'e2e/harness/panels.html' } },
  };
  await build(config);
  server = await preview({ ...config, preview: { host: '127.0.0.1', port: 0 } });
  const address = server.httpServer.address();
  origin = `http://127.0.0.1:${typeof address === 'object' && address ? address.port : 0}`;
});
afterAll(async () => {
  await server?.close();
  if (outDir) await rm(outDir, { recursive: true, force: true });
});
afterEach(async () => {
  await session?.close();
  session = undefined;
});

async function open(panel: string, colorScheme: 'dark' | 'light' = 'dark') {
  session = await openSession({ colorScheme, height: 900 });
  await session.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin });
  await session.page.goto(`${origin}/e2e/harness/panels.html?panel=${panel}`);
  return session.page;
}

const notice = (page: Session['page']) => page.getByTestId('notice').textContent();

describe('panel screenshots', () => {
  const panels = ['macros', 'general', 'history', 'logs', 'diagnostics'];
  it.each(
    panels.flatMap((panel) =>
      (['dark', 'light'] as const).map((scheme) => [panel, scheme] as const),
    ),
  )('%s in the %s theme', async (panel, scheme) => {
    const page = await open(panel, scheme);
    await page.getByRole('heading').first().waitFor();
    await expect
      .poll(() => page.evaluate(() => document.documentElement.dataset.theme))
      .toBe(scheme);
    await shot(page, `panel-${panel}-${scheme}`);
  });
});

describe('voice macros in the browser', () => {
  it('records real key presses and saves the new macro first', async () => {
    const page = await open('macros');
    await page.getByRole('button', { name: '新建指令' }).first().click();
    await page.getByRole('button', { name: '快捷键组合' }).click();
    await page.getByPlaceholder('复制，拷贝').fill('浏览器测试');
    const capture = page.getByRole('button', { name: '按键盘录入' });
    const cases: [string, string][] = [
      ['Control+Shift+Digit2', 'Ctrl + Shift + 2'],
      ['Meta+Alt+KeyK', 'Ctrl + Alt + K'],
      ['F7', 'F7'],
      ['Shift+Escape', 'Shift + Esc'],
    ];
    for (const [keys, chip] of cases) {
      await capture.click();
      await page.keyboard.press('Shift');
      await expect.poll(() => page.getByRole('button', { name: '请按下组合键…' }).count()).toBe(1);
      await page.keyboard.press(keys);
      await expect.poll(() => capture.count()).toBe(1);
      await page.getByRole('button', { name: '保存' }).click();
      await expect.poll(() => notice(page)).toContain('已添加「自定义快捷键」');
      const first = page.getByRole('article').first();
      await expect.poll(() => first.getByText(chip, { exact: true }).count()).toBe(1);
      await first.getByRole('button', { name: '编辑' }).click();
      await page.getByRole('article').first().getByRole('button', { name: '收起' }).click();
      await page.getByRole('button', { name: '新建指令' }).first().click();
      await page.getByRole('button', { name: '快捷键组合' }).click();
      await page.getByPlaceholder('复制，拷贝').fill('浏览器测试');
    }
    await capture.click();
    await page.keyboard.press('Escape');
    await expect.poll(() => capture.count()).toBe(1);
    await expect.poll(() => page.getByLabel('按键').inputValue()).toBe('enter');
  });
});

describe('history, logs and diagnostics in the browser', () => {
  it('arms delete before deleting a recording', async () => {
    const page = await open('history');
    const cards = page.getByRole('article');
    await cards.first().waitFor();
    const before = await cards.count();
    const del = cards.first().getByRole('button', { name: /删除记录|确认删除/ });
    await del.click();
    await expect.poll(() => del.textContent()).toBe('确认删除');
    await del.click();
    await expect.poll(() => cards.count()).toBe(before - 1);
    await expect.poll(() => notice(page)).toContain('已删除该条记录');
  });

  it('copies a report without the API key', async () => {
    const page = await open('diagnostics');
    await page.getByRole('button', { name: '导出诊断 JSON' }).click();
    await expect.poll(() => notice(page)).toContain('已复制 完整工程诊断报告');
    await page.getByRole('button', { name: /实时 AppSnapshot JSON 检视器/ }).click();
    const json = JSON.parse(
      (await page.getByRole('region', { name: /AppSnapshot JSON 检视器/ }).textContent()) ?? '{}',
    );
    expect(['', '***REDACTED***']).toContain(json.config.asr.cloud_api_key);
    expect(json.hud.waveform).toMatch(/^\[\d+ points\]$/);
  });
});

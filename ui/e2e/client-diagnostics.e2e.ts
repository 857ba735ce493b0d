// The diagnostics page against the real client and its simulated mouse: the snapshot polling on
// the page's own clock, the paths copied to the clipboard (an X display of the client's own), the
// link reconnected, the input self-test, and the diagnostics and log pages in both themes.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { readClipboard } from './services';
import { go, openMain, panelRig, shotPage, snapshot, toast } from './panelRig';

const rig = panelRig({ answers: [], display: true });

/** The summary's tile of the link's state. */
const linkTile = (page: Page) => page.getByRole('group', { name: '链路状态' });

/**
 * Counts, inside the page, every snapshot the page asks the shell for, at the moment it asks:
 * a timer the test fires has asked by the time the firing returns.
 */
function countSnapshotRequests(page: Page) {
  return page.addInitScript(() => {
    const counter = { polls: 0 };
    Object.defineProperty(window, '__snapshotRequests', { value: counter });
    const original = window.fetch.bind(window);
    window.fetch = (input, init) => {
      if (
        String(input).includes('/__kestrival/invoke') &&
        typeof init?.body === 'string' &&
        (JSON.parse(init.body) as { cmd?: string }).cmd === 'get_snapshot'
      ) {
        counter.polls += 1;
      }
      return original(input, init);
    };
  });
}

describe('the diagnostics page against the real client', () => {
  it('polls the snapshot once a second only while the diagnostics page is shown and visible', async () => {
    const page = await openMain(rig, 'dark', async (p) => {
      // Headless pages are never hidden: the window's visibility is the test's to set.
      await p.addInitScript(() => {
        let hidden = false;
        Object.defineProperty(document, 'visibilityState', {
          get: () => (hidden ? 'hidden' : 'visible'),
        });
        Object.defineProperty(document, 'hidden', { get: () => hidden });
        (window as unknown as { setHidden: (value: boolean) => void }).setHidden = (value) => {
          hidden = value;
          document.dispatchEvent(new Event('visibilitychange'));
        };
      });
      await countSnapshotRequests(p);
      await p.clock.install();
    });
    const polls = () =>
      page.evaluate(
        () =>
          (window as unknown as { __snapshotRequests: { polls: number } }).__snapshotRequests.polls,
      );
    const setHidden = (value: boolean) =>
      page.evaluate(
        (v) => (window as unknown as { setHidden: (h: boolean) => void }).setHidden(v),
        value,
      );
    // The page's code is loaded while time runs; from then on only the test moves the page's clock.
    await go(page, '工程诊断');
    await linkTile(page).waitFor();
    await go(page, '概览');
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
    await go(page, '工程诊断');
    await linkTile(page).waitFor();

    // The first refresh comes a second after the page appears, then one every second.
    const shown = await polls();
    await page.clock.runFor(999);
    expect(await polls()).toBe(shown);
    await page.clock.runFor(1);
    expect(await polls()).toBe(shown + 1);
    await page.clock.runFor(3000);
    expect(await polls()).toBe(shown + 4);

    // Hidden, it asks nothing; shown again, it refreshes at once and goes on.
    await setHidden(true);
    const hidden = await polls();
    await page.clock.runFor(5000);
    expect(await polls()).toBe(hidden);
    await setHidden(false);
    expect(await polls()).toBe(hidden + 1);
    await page.clock.runFor(1000);
    expect(await polls()).toBe(hidden + 2);

    // Switched off by its own button, and on again.
    await page.getByRole('button', { name: '实时轮询 1s' }).click();
    await page.getByRole('button', { name: '已暂停轮询' }).waitFor();
    const paused = await polls();
    await page.clock.runFor(5000);
    expect(await polls()).toBe(paused);
    await page.getByRole('button', { name: '已暂停轮询' }).click();
    await page.getByRole('button', { name: '实时轮询 1s' }).waitFor();
    await page.clock.runFor(1000);
    expect(await polls()).toBe(paused + 1);

    // Another page: no polling.
    await go(page, '概览');
    await expect.poll(() => linkTile(page).count()).toBe(0);
    const left = await polls();
    await page.clock.runFor(5000);
    expect(await polls()).toBe(left);
  });

  it('copies a path on click and reconnects the simulated mouse', async () => {
    const page = await openMain(rig);
    await go(page, '工程诊断');
    await page.getByTitle(`点击复制: ${rig.client.configPath}`).click();
    await expect.poll(() => toast(page)).toBe('已复制 配置文件路径');
    expect(await readClipboard(rig.x.display)).toBe(rig.client.configPath);

    const before = (await snapshot(rig.client)).diagnostics.transport.disconnect_count;
    await page.getByRole('button', { name: '断开并重连链路' }).click();
    await expect.poll(() => toast(page)).toBe('已重新发起鼠标连接');
    await expect.poll(async () => (await snapshot(rig.client)).connection_status).toBe('connected');
    expect((await snapshot(rig.client)).diagnostics.transport.disconnect_count).toBeGreaterThan(
      before,
    );
    await expect.poll(() => linkTile(page).textContent()).toContain('CONNECTED');

    // The input method cannot be registered here: the shell's reason reaches the page.
    await page.getByRole('button', { name: '重新注册原生 IME' }).click();
    await expect
      .poll(() => toast(page))
      .toMatch(/^注册\/启用 IME 失败：尚未安装 KestrivalIME\.app/);
  });

  it('counts Enter, Backspace and wheel turns in the self-test, swallowing Enter while capturing', async () => {
    const page = await openMain(rig);
    await go(page, '工程诊断');
    const value = (key: string) =>
      page.getByRole('group', { name: key }).getByRole('definition').textContent();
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

  it.each([
    ['diagnostics', 'dark'],
    ['diagnostics', 'light'],
    ['logs', 'dark'],
    ['logs', 'light'],
  ] as const)('shows the %s page in the %s theme', async (name, scheme) => {
    await shotPage(rig, name, scheme, async (page) => {
      if (name === 'diagnostics') {
        await go(page, '工程诊断');
        await linkTile(page).waitFor();
      } else {
        await go(page, '运行日志');
        await page.getByRole('list', { name: '运行日志' }).getByRole('listitem').first().waitFor();
      }
    });
  });
});

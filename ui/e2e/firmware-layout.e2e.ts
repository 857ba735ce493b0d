// The connection tab through a file flash, in the order the client sends its answers and events:
// the rows the user watches stay where they were from the choice of the file to the mouse's
// return, while the touch-pad card waits and the toast that ends the flash comes.
import { describe, expect, it } from 'vitest';
import { snapshot } from './fixtures';
import { goTo, openMainAt, type Page } from './layoutPages';
import { staticRig } from './rig';
import { holdCommand, pushEvent, releaseHeld, setPickedFile } from './scriptedBridge';
import { shot } from './shots';
import { shownToast } from './toasts';

const rig = staticRig();

const statusSnapshot = (connection_status: string) =>
  snapshot({ theme_mode: 'dark', over: { connection_status } });
const slots = [
  { slot: 0, version: '1.2.3', active: true, confirmed: true, pending: false, bootable: true },
  { slot: 1, version: '1.0.0', active: false, confirmed: true, pending: false, bootable: true },
];

/**
 * Where the path row and the progress row are drawn in the window (null while a row is not
 * shown), and where the path row lies on the page, whatever the page's scroll.
 */
const rows = (page: Page) =>
  page.evaluate(() => {
    const scrolled = (document.querySelector('.main-scroll-layer') as HTMLElement).scrollTop;
    const path = (document.querySelector('.file-input-wrap') as HTMLElement).getBoundingClientRect()
      .top;
    const progress = document
      .querySelector('[aria-label="固件传输进度"]')
      ?.closest('.progress-block')
      ?.getBoundingClientRect();
    return {
      path,
      pathOnPage: path + scrolled,
      progress: progress?.top ?? null,
      progressBottom: progress?.bottom ?? null,
      window: window.innerHeight,
    };
  });

describe('the connection tab through a file flash', () => {
  it('the path and progress rows keep their place from the chosen file to the mouse back', async () => {
    // The page at its top, as it opens: the flash's rows are in the window from the start.
    rig.session = await openMainAt(
      rig.server.origin,
      { width: 1280, height: 800, theme: 'dark' },
      { answers: { touchpad_gain: 4 } },
    );
    const page = rig.session.page;
    await goTo(page, 'settings-device');
    await expect.poll(() => page.getByRole('button', { name: '应用到鼠标' }).count()).toBe(1);
    await setPickedFile(page, '/固件/zephyr.signed.bin');
    await page.getByRole('button', { name: '选择文件' }).click();
    await expect.poll(() => page.getByRole('button', { name: '开始更新' }).isEnabled()).toBe(true);
    const before = await rows(page);

    await holdCommand(page, 'start_ble_ota');
    await page.getByRole('button', { name: '开始更新' }).click();
    await pushEvent(page, 'kestrival:snapshot', statusSnapshot('ota'));
    await pushEvent(page, 'kestrival:ota-progress', {
      stage: 'uploading',
      percent: 40,
      detail: '上传固件至 B 槽',
    });
    await expect.poll(() => page.getByText('固件更新完成后即可读取指针倍率。').count()).toBe(1);
    await expect.poll(async () => (await rows(page)).progress).not.toBeNull();
    // Nothing above the file card moved; the page scrolled at most to bring the new row in.
    const during = await rows(page);
    expect(during.pathOnPage).toBe(before.pathOnPage);
    expect(during.progressBottom!).toBeLessThanOrEqual(during.window);

    // The end: the last progress, the audio session resumed, the command's answer, the mouse back.
    await pushEvent(page, 'kestrival:ota-progress', {
      stage: 'done',
      percent: 100,
      detail: '目标固件已启动并由设备确认',
    });
    await pushEvent(page, 'kestrival:snapshot', statusSnapshot('disconnected'));
    expect(await releaseHeld(page, 'start_ble_ota', slots)).toBe(true);
    await expect.poll(() => shownToast(page)).toEqual(['鼠标固件更新已完成']);
    await expect.poll(() => page.locator('.slot-chip').count()).toBe(2);
    expect(await rows(page)).toEqual(during);
    await holdCommand(page, 'touchpad_gain');
    await pushEvent(page, 'kestrival:snapshot', statusSnapshot('connecting'));
    await pushEvent(page, 'kestrival:snapshot', statusSnapshot('connected'));
    await expect.poll(() => page.getByText('正在读取鼠标设置…').count()).toBe(1);
    expect(await rows(page)).toEqual(during);
    expect(await releaseHeld(page, 'touchpad_gain', 4)).toBe(true);
    await expect.poll(() => page.getByRole('button', { name: '应用到鼠标' }).count()).toBe(1);
    expect(await rows(page)).toEqual(during);
  });
});

/**
 * From now on, notes each notice as it is drawn and whether it is where the user looks: whole
 * inside the page area's part of the window and the topmost thing at its middle.
 */
const watchNotices = (page: Page) =>
  page.evaluate(() => {
    const seen: string[] = [];
    Object.defineProperty(window, '__notices', { value: seen, configurable: true });
    const sight = (notice: Element) => {
      const layer = (
        document.querySelector('.main-viewport') as HTMLElement
      ).getBoundingClientRect();
      const box = notice.getBoundingClientRect();
      if (box.top < layer.top || box.bottom > Math.min(layer.bottom, window.innerHeight))
        return `outside at ${Math.round(box.top)}`;
      const top = document.elementFromPoint((box.left + box.right) / 2, (box.top + box.bottom) / 2);
      return notice.contains(top) ? 'in sight' : 'covered';
    };
    new MutationObserver(() => {
      const notice = document.querySelector('.toast-strip');
      if (!notice) return;
      const entry = `${notice.textContent}: ${sight(notice)}`;
      if (seen.at(-1) !== entry) seen.push(entry);
    }).observe(document, { subtree: true, childList: true, characterData: true });
  });
const notices = (page: Page) =>
  page.evaluate(() => (window as unknown as { __notices: string[] }).__notices);

/** Where the page title and the path row are drawn in the window. */
const landmarks = (page: Page) =>
  page.evaluate(() =>
    ['.page-header', '.file-input-wrap'].map(
      (selector) => (document.querySelector(selector) as HTMLElement).getBoundingClientRect().top,
    ),
  );

describe('the file flash at each window size', () => {
  it.each([
    [1280, 800],
    [900, 600],
    // The desktop client's main window.
    [1020, 700],
  ])(
    'at %i × %i choosing a file moves nothing, and the failure and the success are in sight',
    async (width, height) => {
      rig.session = await openMainAt(
        rig.server.origin,
        { width, height, theme: 'dark' },
        { answers: { touchpad_gain: 4 } },
      );
      const page = rig.session.page;
      await goTo(page, 'settings-device');
      await expect.poll(() => page.getByRole('button', { name: '应用到鼠标' }).count()).toBe(1);
      // The user has scrolled the file card into view, as one does to reach it.
      await page
        .locator('.file-input-wrap')
        .evaluate((el) => el.scrollIntoView({ block: 'center' }));
      const before = await landmarks(page);
      await setPickedFile(page, '/固件/zephyr.signed.bin');
      await page.getByRole('button', { name: '选择文件' }).click();
      await expect
        .poll(() => page.getByRole('button', { name: '开始更新' }).isEnabled())
        .toBe(true);
      expect(await landmarks(page)).toEqual(before);

      await watchNotices(page);
      await holdCommand(page, 'start_ble_ota');
      await page.getByRole('button', { name: '开始更新' }).click();
      expect(await releaseHeld(page, 'start_ble_ota', 'reject:镜像签名无效')).toBe(true);
      await expect.poll(() => shownToast(page)).toEqual(['固件更新：镜像签名无效']);
      expect(await landmarks(page)).toEqual(before);
      await shot(page, `firmware-failure-${width}x${height}`);

      await holdCommand(page, 'start_ble_ota');
      await page.getByRole('button', { name: '开始更新' }).click();
      expect(await releaseHeld(page, 'start_ble_ota', slots)).toBe(true);
      await expect.poll(() => shownToast(page)).toEqual(['鼠标固件更新已完成']);
      await shot(page, `firmware-success-${width}x${height}`);
      expect(await notices(page)).toEqual([
        '固件更新：镜像签名无效: in sight',
        '鼠标固件更新已完成: in sight',
      ]);
    },
  );
});

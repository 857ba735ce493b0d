// The main window against the real client on its loopback host, with the simulated mouse behind
// it: what the page changes reaches the configuration on disk and the mouse, and what the mouse
// does shows in the page.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { mkdir, rm } from 'node:fs/promises';
import type { AppSnapshot } from '../src/api/types';
import { openSession } from './browser';
import { startClient, type RunningClient } from './client';
import { entered, queuedTasksRun } from './frames';
import { until } from './panelRig';
import { shot } from './shots';
import { drawn, liveHeadline } from './parts';
import { shownToast, warnings } from './toasts';
import {
  mainRig,
  Page,
  snapshotOf,
  openMain,
  nav,
  toastText,
  checked,
  onDisk,
  asrOnDisk,
  recordTexts,
  recordEvents,
  openDeviceTab,
} from './mainClient';

const rig = mainRig();

describe('settings saved through the real client', () => {
  it('reach config.json in the order they were made, and a refused save reverts its switch', async () => {
    const { page, client } = await openMain(rig);

    // Quick settings on the overview.
    expect(await checked(page, '悬浮提示条')).toBe('true');
    await page.getByRole('switch', { name: '悬浮提示条' }).click();
    await page.getByRole('switch', { name: '启用语音指令' }).click();
    await expect.poll(() => onDisk(client, 'show_hud_on_record')).toBe(false);
    await expect.poll(() => onDisk(client, 'voice_macros_enabled')).toBe(false);
    expect(await checked(page, '悬浮提示条')).toBe('false');

    // The voice tab: WeChat dictation on checks the virtual microphone at once (the client has
    // none), off brings the delivery choices back.
    await nav(page, '设置').click();
    await page.getByRole('switch', { name: '用微信输入法听写' }).click();
    await expect.poll(() => onDisk(client, 'wechat_dictation')).toBe(true);
    await expect
      .poll(() => page.getByRole('tabpanel').getByRole('status').textContent())
      .toBe('未检测到 BlackHole 2ch，请安装后将微信输入法的麦克风设为 BlackHole 2ch');
    expect(await page.getByRole('button', { name: '安装虚拟麦克风' }).count()).toBe(1);
    await page.getByRole('switch', { name: '用微信输入法听写' }).click();
    await expect.poll(() => onDisk(client, 'wechat_dictation')).toBe(false);

    // Choices made quickly land one after another, the last one wins.
    const grid = (label: string) => page.getByRole('tabpanel').getByRole('radio', { name: label });
    await grid('仅复制到剪贴板').click();
    await grid('自动粘贴并保留剪贴板').click();
    await grid('云端识别接口').click();
    await expect.poll(async () => (await asrOnDisk(client)).provider).toBe('open_ai_compatible');
    expect(await onDisk(client, 'injection_mode')).toBe('auto_paste_keep_clipboard');
    expect(await grid('自动粘贴并保留剪贴板').getAttribute('aria-checked')).toBe('true');

    // The cloud recognition fields stay a draft until saved; only they go into `asr`.
    await page.getByLabel('模型名称').fill('whisper-large-v3');
    await page.getByLabel('API Key').fill('sk-e2e-draft');
    expect((await asrOnDisk(client)).cloud_model).toBe('whisper-1');
    await page.getByRole('button', { name: '保存云端配置' }).click();
    await expect.poll(() => shownToast(page)).toEqual(['云端接口配置已保存']);
    const asr = await asrOnDisk(client);
    expect([asr.cloud_model, asr.cloud_api_key, asr.provider, asr.threads]).toEqual([
      'whisper-large-v3',
      'sk-e2e-draft',
      'open_ai_compatible',
      4,
    ]);
    expect(await page.getByText('云端接口配置有未保存更改').count()).toBe(0);

    // The connection tab's options.
    await page.getByRole('tab', { name: '连接与固件' }).click();
    await page.getByRole('switch', { name: '打开应用时自动连接鼠标' }).click();
    await expect.poll(() => onDisk(client, 'auto_connect_on_launch')).toBe(false);
    await page.getByLabel('更新服务地址').fill('  http://127.0.0.1:9/  ');
    await page.getByRole('button', { name: '保存地址' }).click();
    await expect.poll(() => shownToast(page)).toEqual(['已保存更新服务地址']);
    expect(await onDisk(client, 'cloud_base_url')).toBe('http://127.0.0.1:9/');
    await page.getByLabel('更新通道').selectOption('beta');
    await expect.poll(() => onDisk(client, 'update_channel')).toBe('beta');

    // A configuration file the client cannot replace (a folder in its place): the save is refused,
    // the switch shows the stored value again and the next save still runs.
    await rm(client.configPath);
    await mkdir(client.configPath);
    const autoConnect = page.getByRole('switch', { name: '打开应用时自动连接鼠标' });
    await autoConnect.click();
    await expect.poll(() => shownToast(page)).toEqual([expect.stringMatching(/^保存失败：.+/)]);
    expect(await autoConnect.getAttribute('aria-checked')).toBe('false');
    await expect
      .poll(
        async () =>
          ((await client.invoke('get_snapshot')) as { config: { auto_connect_on_launch: boolean } })
            .config.auto_connect_on_launch,
      )
      .toBe(false);
    await rm(client.configPath, { recursive: true });
    await page.getByLabel('更新通道').selectOption('stable');
    await expect.poll(() => onDisk(client, 'update_channel').catch(() => null)).toBe('stable');
    const saved = await client.readConfig();
    expect([saved.auto_connect_on_launch, saved.show_hud_on_record, saved.injection_mode]).toEqual([
      false,
      false,
      'auto_paste_keep_clipboard',
    ]);

    // The saved service address is the one the firmware check asks: nothing listens there, and the
    // client's own error stays in a warm toast past the ok toasts' 3.2 s on the page's clock.
    await page.clock.install();
    await page
      .getByRole('group', { name: '鼠标固件' })
      .getByRole('button', { name: '检查更新' })
      .click();
    await expect
      .poll(() => shownToast(page))
      .toEqual([expect.stringMatching(/^检查固件更新失败：.+/)]);
    const warm = await toastText(page);
    await page.clock.runFor(3600);
    await queuedTasksRun(page);
    expect(await toastText(page)).toEqual(warm);
    expect(await warnings(page).allTextContents()).toEqual(warm);
    await page.getByRole('button', { name: '关闭提示' }).click();
    await expect.poll(() => toastText(page)).toEqual([]);
  });
});

describe('the overview against the simulated mouse', () => {
  it('shows the connection and battery the mouse reports, and follows a reboot and the connect buttons live', async () => {
    const { page, client } = await openMain(rig, {}, { colorScheme: 'light' });
    const status = page.getByRole('status', { name: '连接状态' });
    await expect.poll(() => status.textContent()).toBe('已连接 蓝牙');
    // The simulated mouse starts at 80 % and never charges: its battery service has no charging
    // flag, so charging is left to the scripted-bridge rows.
    expect(await snapshotOf(client)).toMatchObject({
      mouse_status: { battery_percent: 80, usb_charging: false },
    });
    expect(await page.getByLabel('电量 80%').textContent()).toBe('80%');
    expect(await page.getByTitle('查看设备概览').textContent()).toBe('已连接80%');
    await shot(page, 'client-overview-light');

    // The battery level as the mouse reports it, low at 20 %, unknown above 100.
    const battery = page.getByLabel(/^电量/);
    expect(await client.simControl('battery 21')).toBe('ok');
    await expect.poll(() => battery.textContent()).toBe('21%');
    expect(await battery.getAttribute('class')).toBe('user-battery');
    expect(await client.simControl('battery 20')).toBe('ok');
    await expect.poll(() => battery.textContent()).toBe('20%电量偏低');
    expect(await battery.getAttribute('class')).toBe('user-battery warm');
    expect(await page.getByTitle('查看设备概览').textContent()).toBe('已连接20%');
    await shot(page, 'client-overview-low-battery');
    expect(await client.simControl('battery 255')).toBe('ok');
    await expect.poll(() => page.getByLabel('电量未知').textContent()).toBe('—');
    expect(await page.getByTitle('查看设备概览').textContent()).toBe('已连接');
    expect(await client.simControl('battery 80')).toBe('ok');
    await expect.poll(() => battery.textContent()).toBe('80%');

    // The mouse restarts: its link drops and comes back without the page doing anything.
    // The page is told of the drop as "disconnected" or "connecting" (how long each lasts is the
    // session's own timing). Whether it also draws the drop depends on how soon the return
    // follows: a loaded machine may hand the page both in one delivery, so the drawn texts are
    // checked only for what they may be.
    const seen = await recordTexts(page, '[role="status"][aria-label="连接状态"]');
    const told = await recordEvents(page, 'kestrival:snapshot');
    expect(await client.simControl('reboot')).toBe('ok');
    await expect
      .poll(async () =>
        ((await told()) as AppSnapshot[]).some((snap) =>
          ['disconnected', 'connecting'].includes(snap.connection_status),
        ),
      )
      .toBe(true);
    await expect.poll(() => status.textContent()).toBe('已连接 蓝牙');
    const shown = await seen();
    expect([shown[0], shown.at(-1)]).toEqual(['已连接 蓝牙', '已连接 蓝牙']);
    expect(shown.every((text) => ['已连接 蓝牙', '未连接', '正在连接…'].includes(text))).toBe(true);

    // The page's own buttons: disconnect, then connect again.
    await page.getByRole('button', { name: '断开连接' }).click();
    await expect.poll(() => status.textContent()).toBe('未连接');
    expect((await snapshotOf(client)).connection_status).toBe('disconnected');
    expect(
      await page.getByTitle('查看设备概览').locator(drawn.statusDot).getAttribute('class'),
    ).toContain('disconnected');
    await page.getByRole('button', { name: '连接鼠标' }).click();
    await expect.poll(() => status.textContent()).toBe('已连接 蓝牙');
    await expect.poll(() => page.getByRole('button', { name: '断开连接' }).count()).toBe(1);
    expect(await toastText(page)).toEqual([]);

    // The chosen finish survives a reload, and the real host serves its photo from the embedded
    // assets.
    await page.getByRole('radio', { name: '陶瓷白' }).click();
    await page.reload();
    const photo = page.getByRole('img', { name: 'Kestrival 智能语音鼠标' });
    await expect.poll(() => photo.getAttribute('src')).toContain('mouse-white');
    await expect
      .poll(() => photo.evaluate((img) => (img as HTMLImageElement).naturalWidth))
      .toBeGreaterThan(0);
  });
});

describe('the mouse driven from the connection tab', () => {
  it('reads the touch-pad gain from the simulated mouse and writes a new one into it', async () => {
    const { page, client } = await openMain(rig);
    await openDeviceTab(page);
    const slider = page.getByRole('slider', { name: '触控板指针倍率' });
    await expect.poll(() => page.getByText('鼠标当前倍率 1×').count()).toBe(1);
    expect(await slider.inputValue()).toBe('2');
    await slider.fill('7');
    await page.getByRole('button', { name: '应用到鼠标' }).click();
    await expect.poll(() => page.getByText('鼠标当前倍率 3.5×').count()).toBe(1);
    expect(await page.getByRole('button', { name: '应用到鼠标' }).isDisabled()).toBe(true);

    // The gain lives in the mouse: after it restarts, a fresh page reads 7 back from it. The
    // page is told of the restart's drop; a loaded machine may hand it the drop and the return
    // in one delivery, so the drop is read from what the page was told, not from what it drew.
    const told = await recordEvents(page, 'kestrival:snapshot');
    expect(await client.simControl('reboot')).toBe('ok');
    await expect
      .poll(async () =>
        ((await told()) as AppSnapshot[]).some((snap) =>
          ['disconnected', 'connecting'].includes(snap.connection_status),
        ),
      )
      .toBe(true);
    await expect.poll(() => page.getByText('鼠标当前倍率 3.5×').count()).toBe(1);
    await page.reload();
    await openDeviceTab(page);
    await expect.poll(() => page.getByText('鼠标当前倍率 3.5×').count()).toBe(1);
    expect(await page.getByRole('slider', { name: '触控板指针倍率' }).inputValue()).toBe('7');
    expect(
      await client.invoke('touchpad_gain', {
        address: ((await client.invoke('get_snapshot')) as { device: { address: string } }).device
          .address,
        gain: null,
      }),
    ).toBe(7);
  });
});

/** Whether every element matching `inner` lies within its nearest `outer` ancestor, horizontally. */
const fitsIn = (page: Page, inner: string, outer: string) =>
  page.locator(inner).evaluateAll(
    (elements, sel) =>
      elements.every((el) => {
        const box = el.getBoundingClientRect();
        const card = el.closest(sel)!.getBoundingClientRect();
        return box.left >= card.left - 0.5 && box.right <= card.right + 0.5;
      }),
    outer,
  );

/** How each screenshot's page is reached from the overview, on a client in or out of debug mode. */
const shownPages: Record<
  string,
  { debug: boolean; show: (page: Page, running: RunningClient) => Promise<void> }
> = {
  overview: { debug: false, show: async () => {} },
  'settings-voice': {
    debug: false,
    show: async (page) => {
      await nav(page, '设置').click();
      await page.getByRole('tab', { name: '语音与输入', selected: true }).waitFor();
    },
  },
  'settings-device': {
    debug: false,
    show: async (page) => {
      await openDeviceTab(page);
      await expect.poll(() => page.getByRole('slider', { name: '触控板指针倍率' }).count()).toBe(1);
      // The firmware path field takes the room its row leaves beside the two buttons.
      const widths = await page
        .getByPlaceholder('选择鼠标固件文件…')
        .evaluate((input) => [
          input.getBoundingClientRect().width,
          input.parentElement!.getBoundingClientRect().width,
        ]);
      expect(widths[0]).toBeGreaterThan(widths[1] / 2);
    },
  },
  'settings-general': {
    debug: false,
    show: async (page) => {
      await nav(page, '设置').click();
      await page.getByRole('tab', { name: '通用与外观' }).click();
      await expect.poll(() => page.getByText('界面主题').count()).toBeGreaterThan(0);
    },
  },
  'overview-debug': {
    debug: true,
    show: async (page, running) => {
      await expect.poll(() => liveHeadline(page).textContent()).toBe('全部松开');
      expect(await running.simControl('button middle down')).toBe('ok');
      await expect.poll(() => liveHeadline(page).textContent()).toBe('中键按住');
      // The live level meter lies within its card.
      expect(await fitsIn(page, drawn.meter, 'section')).toBe(true);
    },
  },
};

describe('screenshots against the real client', () => {
  // One client for every screenshot: each test sets the debug mode its page needs.
  let shared: RunningClient;
  beforeAll(async () => {
    shared = await startClient();
    await until(
      async () => (await snapshotOf(shared)).connection_status === 'connected',
      'the mouse connected',
    );
  });
  afterAll(() => shared?.stop());

  it.each(
    Object.keys(shownPages).flatMap((name) =>
      (['dark', 'light'] as const).map((scheme) => [name, scheme] as const),
    ),
  )('of the %s page (%s)', async (name, scheme) => {
    const { debug, show } = shownPages[name];
    await shared.invoke('patch_config', { patch: { debug_mode: debug } });
    rig.session = await openSession({ width: 1200, height: 800, colorScheme: scheme });
    const page = rig.session.page;
    await page.goto(shared.mainUrl);
    await page.getByRole('navigation', { name: '主导航' }).waitFor();
    if (!debug) await expect.poll(() => page.getByLabel('电量 80%').count()).toBe(1);
    await show(page, shared);
    await entered(page);
    await shot(page, `client-${name}-${scheme}`);
    // The next page starts from a mouse with every key up.
    if (debug) expect(await shared.simControl('button middle up')).toBe('ok');
  });
});

// The main window against the real client on its loopback host, with the simulated mouse behind
// it: what the page changes reaches the configuration on disk and the mouse, and what the mouse
// does shows in the page.
import { mkdir, rm } from 'node:fs/promises';
import { afterEach, describe, expect, it } from 'vitest';
import { openSession, type Session, type SessionOptions } from './browser';
import { startClient, type ClientOptions, type RunningClient } from './client';
import { shot } from './shots';

let client: RunningClient | undefined;
let session: Session | undefined;

afterEach(async () => {
  await session?.close();
  session = undefined;
  await client?.stop();
  client = undefined;
});

type Page = Session['page'];

interface Snapshot {
  connection_status: string;
  mouse_status: { battery_percent: number | null; usb_charging: boolean } | null;
}

const snapshotOf = async (running: RunningClient) => (await running.invoke('get_snapshot')) as Snapshot;

/** A client whose mouse has connected, and its main window open. */
async function openMain(clientOptions: ClientOptions = {}, sessionOptions: SessionOptions = {}) {
  client = await startClient(clientOptions);
  const running = client;
  await expect.poll(async () => (await snapshotOf(running)).connection_status).toBe('connected');
  session = await openSession({ width: 1200, height: 800, ...sessionOptions });
  await session.page.goto(running.mainUrl);
  await expect.poll(() => session!.page.locator('.app-shell').count()).toBe(1);
  return { page: session.page, client: running };
}

const nav = (page: Page, label: string) => page.getByRole('navigation', { name: '主导航' }).getByRole('button', { name: label });
const toastText = (page: Page) => page.locator('.toast-strip .toast-text').allTextContents();
const checked = (page: Page, name: string) => page.getByRole('switch', { name }).getAttribute('aria-checked');
const onDisk = async (running: RunningClient, key: string) => (await running.readConfig())[key];
const asrOnDisk = async (running: RunningClient) => (await running.readConfig()).asr as Record<string, unknown>;

describe('settings saved through the real client', () => {
  it('reach config.json in the order they were made, and a refused save reverts its switch', async () => {
    const { page, client } = await openMain();

    // Quick settings on the overview.
    expect(await checked(page, '悬浮提示条')).toBe('true');
    await page.getByRole('switch', { name: '悬浮提示条' }).click();
    await page.getByRole('switch', { name: '启用语音指令' }).click();
    await expect.poll(() => onDisk(client, 'show_hud_on_record')).toBe(false);
    await expect.poll(() => onDisk(client, 'voice_macros_enabled')).toBe(false);
    expect(await checked(page, '悬浮提示条')).toBe('false');

    // The voice tab: choices made quickly land one after another, the last one wins.
    await nav(page, '设置').click();
    const grid = (label: string) => page.locator('.settings-tab-body').getByRole('radio', { name: label });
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
    await expect.poll(() => toastText(page)).toEqual(['云端接口配置已保存']);
    const asr = await asrOnDisk(client);
    expect([asr.cloud_model, asr.cloud_api_key, asr.provider, asr.threads]).toEqual(['whisper-large-v3', 'sk-e2e-draft', 'open_ai_compatible', 4]);
    expect(await page.getByText('云端接口配置有未保存更改').count()).toBe(0);

    // The connection tab's options.
    await page.getByRole('tab', { name: '连接与固件' }).click();
    await page.getByRole('switch', { name: '打开应用时自动连接鼠标' }).click();
    await expect.poll(() => onDisk(client, 'auto_connect_on_launch')).toBe(false);
    await page.getByLabel('更新服务地址').fill('  http://127.0.0.1:9/  ');
    await page.getByRole('button', { name: '保存地址' }).click();
    await expect.poll(() => toastText(page)).toEqual(['已保存更新服务地址']);
    expect(await onDisk(client, 'cloud_base_url')).toBe('http://127.0.0.1:9/');
    await page.getByLabel('更新通道').selectOption('beta');
    await expect.poll(() => onDisk(client, 'update_channel')).toBe('beta');

    // A configuration file the client cannot replace (a folder in its place): the save is refused,
    // the switch shows the stored value again and the next save still runs.
    await rm(client.configPath);
    await mkdir(client.configPath);
    const autoConnect = page.getByRole('switch', { name: '打开应用时自动连接鼠标' });
    await autoConnect.click();
    await expect.poll(() => toastText(page)).toEqual([expect.stringMatching(/^保存失败：.+/)]);
    expect(await autoConnect.getAttribute('aria-checked')).toBe('false');
    await expect.poll(async () => ((await client.invoke('get_snapshot')) as { config: { auto_connect_on_launch: boolean } }).config.auto_connect_on_launch).toBe(false);
    await rm(client.configPath, { recursive: true });
    await page.getByLabel('更新通道').selectOption('stable');
    await expect.poll(() => onDisk(client, 'update_channel').catch(() => null)).toBe('stable');
    const saved = await client.readConfig();
    expect([saved.auto_connect_on_launch, saved.show_hud_on_record, saved.injection_mode]).toEqual([false, false, 'auto_paste_keep_clipboard']);
    await shot(page, 'client-save-refused');
  });
});

/** Every text `selector` has shown since now, in order, repeats dropped. */
async function recordTexts(page: Page, selector: string) {
  await page.evaluate((sel) => {
    const seen: string[] = [];
    (window as unknown as Record<string, string[]>).__seenTexts = seen;
    const note = () => {
      const text = document.querySelector(sel)?.textContent ?? '';
      if (seen.at(-1) !== text) seen.push(text);
    };
    note();
    new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true });
  }, selector);
  return () => page.evaluate(() => (window as unknown as Record<string, string[]>).__seenTexts);
}

describe('the overview against the simulated mouse', () => {
  it('shows the connection and battery the mouse reports, and follows a reboot and the connect buttons live', async () => {
    const { page, client } = await openMain({}, { colorScheme: 'light' });
    const status = page.locator('.user-status-line');
    await expect.poll(() => status.textContent()).toBe('已连接 蓝牙');
    // The simulated mouse reports 80 % and never charging: nothing in the client sets charging.
    expect(await snapshotOf(client)).toMatchObject({ mouse_status: { battery_percent: 80, usb_charging: false } });
    expect(await page.getByLabel('电量 80%').textContent()).toBe('80%');
    expect(await page.locator('.device-pill').textContent()).toBe('已连接80%');
    await shot(page, 'client-overview-light');

    // The mouse restarts: its link drops and comes back without the page doing anything.
    const seen = await recordTexts(page, '.user-status-line');
    expect(await client.simControl('reboot')).toBe('ok');
    await expect.poll(seen).toEqual(expect.arrayContaining(['已连接 蓝牙', '正在连接…']));
    await expect.poll(() => status.textContent()).toBe('已连接 蓝牙');
    expect((await seen()).at(-1)).toBe('已连接 蓝牙');

    // The page's own buttons: disconnect, then connect again.
    await page.getByRole('button', { name: '断开连接' }).click();
    await expect.poll(() => status.textContent()).toBe('未连接');
    expect((await snapshotOf(client)).connection_status).toBe('disconnected');
    expect(await page.locator('.device-pill .status-dot').getAttribute('class')).toContain('disconnected');
    await page.getByRole('button', { name: '连接鼠标' }).click();
    await expect.poll(() => status.textContent()).toBe('已连接 蓝牙');
    await expect.poll(() => page.getByRole('button', { name: '断开连接' }).count()).toBe(1);
    expect(await toastText(page)).toEqual([]);
  });
});

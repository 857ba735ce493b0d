// The general settings against the real client: the theme saved and applied in both windows, the
// recordings folder and link address overrides, a re-transcription that types its text, and
// leaving debug mode. Key events go to the client's recording keyboard here (no display).
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { transcriptOf } from './parts';
import { notices } from './toasts';
import {
  dictate,
  go,
  keys,
  keysUntil,
  openMain,
  panelRig,
  shotPage,
  snapshot,
  toast,
} from './panelRig';

const rig = panelRig({ answers: [] });

describe('the general settings against the real client', () => {
  it('saves the theme to the configuration and applies it, also after a reload and in the HUD', async () => {
    const page = await openMain(rig, 'dark');
    await go(page, '设置');
    await page.getByRole('tab', { name: '通用与外观' }).click();
    await page.getByRole('radio', { name: /浅色模式/ }).click();
    await expect.poll(async () => (await rig.client.readConfig()).theme_mode).toBe('light');
    await expect
      .poll(() => page.evaluate(() => document.documentElement.dataset.theme))
      .toBe('light');
    await page.reload();
    await page.getByRole('navigation', { name: '主导航' }).waitFor();
    await expect
      .poll(() => page.evaluate(() => document.documentElement.dataset.theme))
      .toBe('light');
    const hud = await rig.session!.context.newPage();
    await hud.goto(rig.client.hudUrl);
    await expect
      .poll(() => hud.evaluate(() => document.documentElement.dataset.theme))
      .toBe('light');
    await hud.close();

    await go(page, '设置');
    await page.getByRole('tab', { name: '通用与外观' }).click();
    await page.getByRole('radio', { name: /跟随系统/ }).click();
    await expect.poll(async () => (await rig.client.readConfig()).theme_mode).toBe('system');
    await expect
      .poll(() => page.evaluate(() => document.documentElement.dataset.theme))
      .toBe('dark');
  });

  it('saves the recordings folder override, and the next dictation lands there', async () => {
    const elsewhere = join(rig.client.home, '别处的录音');
    const page = await openMain(rig);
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
    expect(await page.getByTitle(elsewhere, { exact: true }).textContent()).toBe(elsewhere);
    await expect
      .poll(() => page.getByRole('article').locator(transcriptOf).allTextContents())
      .toEqual(['换了文件夹的一句话']);
  });

  it('locks the link to the address saved in the overrides, trimmed, and frees it when blank', async () => {
    const address = (await snapshot(rig.client)).device!.address;
    const page = await openMain(rig);
    await go(page, '设置');
    await page.getByRole('tab', { name: '通用与外观' }).click();
    const field = page.getByLabel('BLE 设备地址锁定 (ble_address)');
    const save = async (text: string) => {
      await field.fill(text);
      await page.getByRole('button', { name: '保存覆盖参数' }).click();
      await expect.poll(() => toast(page)).toBe('工程覆盖参数已保存');
      await notices(page).getByRole('button', { name: '关闭提示' }).click();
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
    await keys(rig);
    rig.stub.answers = ['重新识别后输入的一句'];
    const page = await openMain(rig);
    await go(page, '语音历史');
    const card = page.locator(`article[data-recording="${made.name}"]`);
    await card.getByRole('button', { name: '重译并上屏' }).click();
    await expect.poll(() => toast(page)).toBe('正在重新识别并自动输入');
    await expect.poll(() => card.locator(transcriptOf).textContent()).toBe('重新识别后输入的一句');
    const typed = await keysUntil(rig, 1);
    expect(typed.map((event) => event.text).filter(Boolean)).toContain('重新识别后输入的一句');
  });

  it.each(['dark', 'light'] as const)('shows the general tab in the %s theme', async (scheme) => {
    await shotPage(rig, 'general', scheme, async (page) => {
      await go(page, '设置');
      await page.getByRole('tab', { name: '通用与外观' }).click();
      await page.getByRole('radio', { name: /跟随系统/ }).waitFor();
    });
  });

  it('leaves debug mode from the general tab: the debug pages go and the shell refuses the recordings', async () => {
    const page = await openMain(rig);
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

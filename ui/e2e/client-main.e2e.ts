// The main window against the real client on its loopback host, with the simulated mouse behind
// it: what the page changes reaches the configuration on disk and the mouse, and what the mouse
// does shows in the page.
import { execFileSync } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { chmod, mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { AppSnapshot } from '../src/api/types';
import { openSession, type Session, type SessionOptions } from './browser';
import {
  bridgeCommands,
  nextAnswer,
  startClient,
  type ClientOptions,
  type RunningClient,
} from './client';
import {
  animationFrames,
  countAnimationFrames,
  entered,
  queuedTasksRun,
  recordFieldValues,
  setPageHidden,
  settledFrames,
} from './frames';
import { until } from './panelRig';
import { shot } from './shots';
import { recordToasts, shownToast } from './toasts';
import { startService, type LoopbackService } from './services';
import { firmwareImage, startUpdateService, type UpdateService } from './updateService';

let client: RunningClient | undefined;
let session: Session | undefined;
let service: UpdateService | undefined;
let files: LoopbackService | undefined;

afterEach(async () => {
  await session?.close();
  session = undefined;
  await client?.stop();
  client = undefined;
  await service?.close();
  service = undefined;
  await files?.close();
  files = undefined;
});

type Page = Session['page'];

interface Snapshot {
  connection_status: string;
  mouse_status: { battery_percent: number | null; usb_charging: boolean } | null;
}

const snapshotOf = async (running: RunningClient) =>
  (await running.invoke('get_snapshot')) as Snapshot;

/** A client whose mouse has connected, and its main window open. */
async function openMain(
  clientOptions: ClientOptions = {},
  sessionOptions: SessionOptions = {},
  before?: (running: RunningClient, s: Session) => Promise<unknown>,
) {
  client = await startClient(clientOptions);
  const running = client;
  await expect.poll(async () => (await snapshotOf(running)).connection_status).toBe('connected');
  session = await openSession({ width: 1200, height: 800, ...sessionOptions });
  await recordToasts(session.page);
  await before?.(running, session);
  await session.page.goto(running.mainUrl);
  await expect
    .poll(() => session!.page.getByRole('navigation', { name: '主导航' }).count())
    .toBe(1);
  return { page: session.page, client: running };
}

const nav = (page: Page, label: string) =>
  page.getByRole('navigation', { name: '主导航' }).getByRole('button', { name: label });
const toastText = (page: Page) => page.locator('.toast-strip .toast-text').allTextContents();
const checked = (page: Page, name: string) =>
  page.getByRole('switch', { name }).getAttribute('aria-checked');
const onDisk = async (running: RunningClient, key: string) => (await running.readConfig())[key];
const asrOnDisk = async (running: RunningClient) =>
  (await running.readConfig()).asr as Record<string, unknown>;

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

    // The voice tab: WeChat dictation on checks the virtual microphone at once (the client has
    // none), off brings the delivery choices back.
    await nav(page, '设置').click();
    await page.getByRole('switch', { name: '用微信输入法听写' }).click();
    await expect.poll(() => onDisk(client, 'wechat_dictation')).toBe(true);
    await expect
      .poll(() => page.locator('.sub-section [role="status"]').textContent())
      .toBe('未检测到 BlackHole 2ch，请安装后将微信输入法的麦克风设为 BlackHole 2ch');
    expect(await page.getByRole('button', { name: '安装虚拟麦克风' }).count()).toBe(1);
    await page.getByRole('switch', { name: '用微信输入法听写' }).click();
    await expect.poll(() => onDisk(client, 'wechat_dictation')).toBe(false);

    // Choices made quickly land one after another, the last one wins.
    const grid = (label: string) =>
      page.locator('.settings-tab-body').getByRole('radio', { name: label });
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
    await page.locator('.cloud-product').getByRole('button', { name: '检查更新' }).click();
    await expect
      .poll(() => shownToast(page))
      .toEqual([expect.stringMatching(/^检查固件更新失败：.+/)]);
    const warm = await toastText(page);
    await page.clock.runFor(3600);
    await queuedTasksRun(page);
    expect(await toastText(page)).toEqual(warm);
    expect(await page.locator('.toast-strip').getAttribute('class')).toBe('toast-strip warm');
    await page.getByRole('button', { name: '关闭提示' }).click();
    await expect.poll(() => toastText(page)).toEqual([]);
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
    new MutationObserver(note).observe(document.body, {
      subtree: true,
      childList: true,
      characterData: true,
    });
  }, selector);
  return () => page.evaluate(() => (window as unknown as Record<string, string[]>).__seenTexts);
}

describe('the overview against the simulated mouse', () => {
  it('shows the connection and battery the mouse reports, and follows a reboot and the connect buttons live', async () => {
    const { page, client } = await openMain({}, { colorScheme: 'light' });
    const status = page.locator('.user-status-line');
    await expect.poll(() => status.textContent()).toBe('已连接 蓝牙');
    // The simulated mouse starts at 80 % and never charges: its battery service has no charging
    // flag, so charging is left to the scripted-bridge rows.
    expect(await snapshotOf(client)).toMatchObject({
      mouse_status: { battery_percent: 80, usb_charging: false },
    });
    expect(await page.getByLabel('电量 80%').textContent()).toBe('80%');
    expect(await page.locator('.device-pill').textContent()).toBe('已连接80%');
    await shot(page, 'client-overview-light');

    // The battery level as the mouse reports it, low at 20 %, unknown above 100.
    const battery = page.locator('.user-battery');
    expect(await client.simControl('battery 21')).toBe('ok');
    await expect.poll(() => battery.textContent()).toBe('21%');
    expect(await battery.getAttribute('class')).toBe('user-battery');
    expect(await client.simControl('battery 20')).toBe('ok');
    await expect.poll(() => battery.textContent()).toBe('20%电量偏低');
    expect(await battery.getAttribute('class')).toBe('user-battery warm');
    expect(await page.locator('.device-pill').textContent()).toBe('已连接20%');
    await shot(page, 'client-overview-low-battery');
    expect(await client.simControl('battery 255')).toBe('ok');
    await expect.poll(() => page.getByLabel('电量未知').textContent()).toBe('—');
    expect(await page.locator('.device-pill').textContent()).toBe('已连接');
    expect(await client.simControl('battery 80')).toBe('ok');
    await expect.poll(() => battery.textContent()).toBe('80%');

    // The mouse restarts: its link drops and comes back without the page doing anything.
    // The page is told of the drop as "disconnected" or "connecting" (how long each lasts is the
    // session's own timing). Whether it also draws the drop depends on how soon the return
    // follows: a loaded machine may hand the page both in one delivery, so the drawn texts are
    // checked only for what they may be.
    const seen = await recordTexts(page, '.user-status-line');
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
    expect(await page.locator('.device-pill .status-dot').getAttribute('class')).toContain(
      'disconnected',
    );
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

/** Every payload of `event` the page's bridge delivers from now on, with the page time it came. */
async function recordEvents(page: Page, event: string) {
  await page.evaluate((name) => {
    const seen: { payload: unknown; t: number }[] = [];
    (window as unknown as Record<string, unknown>)[`__events_${name}`] = seen;
    window.__KESTRIVAL__!.listen(name, (payload: unknown) =>
      seen.push({ payload, t: performance.now() }),
    );
  }, event);
  const timed = () =>
    page.evaluate(
      (name) =>
        (window as unknown as Record<string, { payload: unknown; t: number }[]>)[
          `__events_${name}`
        ],
      event,
    );
  return Object.assign(async () => (await timed()).map((entry) => entry.payload), { timed });
}

/** Every state the file update card shows from now on: the four step marks and the caption. */
async function recordSteps(page: Page) {
  await page.evaluate(() => {
    const seen: string[] = [];
    (window as unknown as Record<string, string[]>).__steps = seen;
    const note = () => {
      const steps = [...document.querySelectorAll('.ota-step')]
        .map((el) => el.className.replace('ota-step ', ''))
        .join(',');
      const caption =
        document
          .querySelector('[aria-label="固件传输进度"]')
          ?.parentElement?.querySelector('.progress-caption')?.textContent ?? '';
      const entry = `${steps}|${caption}`;
      if (seen.at(-1) !== entry) seen.push(entry);
    };
    note();
    new MutationObserver(note).observe(document.body, {
      subtree: true,
      childList: true,
      characterData: true,
      attributes: true,
    });
  });
  return async () => {
    const entries = await page.evaluate(
      () => (window as unknown as Record<string, string[]>).__steps,
    );
    return entries.map((entry) => {
      const [steps, caption] = entry.split('|');
      return { steps, caption };
    });
  };
}

const dedupe = (values: string[]) => values.filter((value, i) => value !== values[i - 1]);

/** Whether every value is known (not -1) and none is below the one before. */
const movesForward = (values: number[]) =>
  values.every((value, i) => value >= 0 && (i === 0 || value >= values[i - 1]));

/** The percentage a progress caption ends with. */
const percentOf = (caption: string) => Number(/(\d+)%$/.exec(caption)?.[1] ?? -1);

/** Whether `expected` occur in `values` in this order (others may come between). */
function inOrder(values: string[], expected: string[]) {
  let at = 0;
  for (const value of values) if (value === expected[at]) at += 1;
  return at === expected.length || `missing ${expected[at]} in ${JSON.stringify(values)}`;
}

async function openDeviceTab(page: Page) {
  await nav(page, '设置').click();
  await page.getByRole('tab', { name: '连接与固件' }).click();
}

describe('the mouse driven from the connection tab', () => {
  it('reads the touch-pad gain from the simulated mouse and writes a new one into it', async () => {
    const { page, client } = await openMain();
    await openDeviceTab(page);
    const slider = page.getByRole('slider', { name: '触控板指针倍率' });
    await expect.poll(() => page.getByText('鼠标当前倍率 1×').count()).toBe(1);
    expect(await slider.inputValue()).toBe('2');
    await slider.fill('7');
    await page.getByRole('button', { name: '应用到鼠标' }).click();
    await expect.poll(() => page.getByText('鼠标当前倍率 3.5×').count()).toBe(1);
    expect(await page.getByRole('button', { name: '应用到鼠标' }).isDisabled()).toBe(true);

    // The gain lives in the mouse: after it restarts, a fresh page reads 7 back from it.
    expect(await client.simControl('reboot')).toBe('ok');
    await expect.poll(() => page.getByText('连接鼠标后即可查看和调节指针倍率。').count()).toBe(1);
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

// The steps the file card marks, in the order an upload passes them.
const stepProgression = [
  'current,pending,pending,pending',
  'done,current,pending,pending',
  'done,done,current,pending',
  'done,done,done,current',
  'done,done,done,done',
];

describe('firmware updates of the simulated mouse', () => {
  it(
    'flashes a picked image file with every step shown, and lists the slots the mouse reports',
    { timeout: 150_000 },
    async () => {
      const { page, client } = await openMain();
      const file = join(client.home, 'zephyr.signed.bin');
      const image = firmwareImage({ version: [1, 2, 3], bodyBytes: 160 * 1024 });
      await writeFile(file, image);
      await openDeviceTab(page);
      const path = page.getByPlaceholder('选择鼠标固件文件…');
      const pick = page.getByRole('button', { name: '选择文件' });
      const first = join(client.home, 'first.signed.bin');
      const shownPaths = await recordFieldValues(page, '选择鼠标固件文件…');
      expect(await client.simControl(`pick-file ${first}`)).toBe('ok');
      await pick.click();
      await expect.poll(() => path.inputValue()).toBe(first);
      // A cancelled dialog keeps the path chosen before: the field goes from that path straight to
      // the one picked after the cancel's answer is in.
      expect(await client.simControl('pick-file')).toBe('ok');
      const cancelled = nextAnswer(page, 'pick_file');
      await pick.click();
      await cancelled;
      expect(await client.simControl(`pick-file ${file}`)).toBe('ok');
      await pick.click();
      await expect.poll(() => path.inputValue()).toBe(file);
      expect(await shownPaths()).toEqual(['', first, file]);
      expect(await toastText(page)).toEqual([]);
      const events = await recordEvents(page, 'kestrival:ota-progress');
      const seen = await recordSteps(page);
      const pill = await watch(page, 'pill', '.device-pill', 'text');
      await page.getByRole('button', { name: '开始更新' }).click();
      await expect.poll(() => page.getByRole('button', { name: '更新中…' }).count()).toBe(1);
      // While the upload runs the client says "ota": the pill tells (as the page drew it: the
      // upload may be over between two polls of a loaded machine), the touch-pad waits.
      await expect
        .poll(async () => (await pill()).map((entry) => entry.v))
        .toContain('固件更新中80%');
      expect(await page.getByText('固件更新完成后即可读取指针倍率。').count()).toBe(1);
      expect(await path.isDisabled()).toBe(true);
      await expect
        .poll(() => shownToast(page), { timeout: 120_000 })
        .toEqual(['鼠标固件更新已完成']);

      // Every event reaches the page, but events come in bursts, so the page may draw only the last
      // of a burst: what it shows only moves forward, the step that lasts (the wait after the reset)
      // is drawn, and the caption ends on the last event. The upload over the simulated link may
      // be over before a loaded machine draws it.
      // The last event and the command's answer come on two channels: either may arrive first.
      type Progress = { stage: string; percent: number; detail: string };
      await expect.poll(async () => ((await events()) as Progress[]).at(-1)?.stage).toBe('done');
      const progress = (await events()) as Progress[];
      expect(dedupe(progress.map((e) => e.stage))).toEqual([
        'connecting',
        'uploading',
        'testing',
        'rebooting',
        'confirming',
        'done',
      ]);
      expect(progress.filter((e) => e.stage === 'uploading').at(-1)).toEqual({
        stage: 'uploading',
        percent: 85,
        detail: `上传固件至 B 槽: ${image.length}/${image.length} B`,
      });
      const shown = await seen();
      const steps = dedupe(
        shown.map((s) => s.steps).filter((s) => s !== '' && s !== 'idle,idle,idle,idle'),
      );
      expect(movesForward(steps.map((s) => stepProgression.indexOf(s)))).toBe(true);
      expect(steps).toContain(stepProgression[3]);
      expect(steps.at(-1)).toBe(stepProgression.at(-1));
      const captions = shown.map((s) => s.caption).filter((caption) => caption !== '');
      expect(movesForward(captions.map(percentOf))).toBe(true);
      const waited = captions
        .map(
          (caption) =>
            /^等待新固件启动健康检查并自动确认 \((\d+)\/33 秒\)…如异常将自动回退旧版\d+%$/.exec(
              caption,
            )?.[1],
        )
        .filter((n) => n != null);
      expect(waited.length).toBeGreaterThan(0);
      expect(movesForward(waited.map(Number))).toBe(true);
      expect(captions.at(-1)).toBe('目标固件已启动并由设备确认100%');
      const last = progress.at(-1)!;
      expect(await page.locator('[aria-label="固件传输进度"]').getAttribute('aria-valuenow')).toBe(
        String(last.percent),
      );
      expect(await page.locator('.slot-chip').allTextContents()).toEqual([
        '当前版本v1.2.3正常',
        '备份版本v1.0.0校验中',
      ]);
      await shot(page, 'client-flashed');
      await expect.poll(async () => (await snapshotOf(client)).connection_status).toBe('connected');
    },
  );

  it(
    'reports a file it cannot read and an image the mouse does not take, and the mouse stays usable',
    { timeout: 90_000 },
    async () => {
      const { page, client } = await openMain();
      await openDeviceTab(page);
      const path = page.getByPlaceholder('选择鼠标固件文件…');
      await path.fill(join(client.home, 'missing.signed.bin'));
      await page.getByRole('button', { name: '开始更新' }).click();
      await expect
        .poll(() => shownToast(page))
        .toEqual([expect.stringMatching(/^固件更新：protocol mismatch: 读取固件文件失败：.+/)]);
      expect(await page.locator('[aria-label="固件传输进度"]').count()).toBe(0);

      // Bytes that are no MCUboot image: the mouse keeps no image hash for them, the client stops
      // before marking anything for a test boot, and the last progress says so.
      const junk = join(client.home, 'junk.signed.bin');
      await writeFile(junk, Buffer.alloc(8192, 0x5a));
      await path.fill(junk);
      const events = await recordEvents(page, 'kestrival:ota-progress');
      await page.getByRole('button', { name: '开始更新' }).click();
      const refused = '固件更新：protocol mismatch: 上传完成后未在 B 槽检测到有效 MCUboot 镜像哈希';
      await expect.poll(() => shownToast(page), { timeout: 60_000 }).toEqual([refused]);
      const last = ((await events()) as { stage: string; percent: number; detail: string }[]).at(
        -1,
      )!;
      expect(last).toEqual({
        stage: 'failed',
        percent: 85,
        detail: refused.replace('固件更新：', ''),
      });
      expect(await page.locator('.progress-caption').first().textContent()).toBe(
        `${last.detail}85%`,
      );
      expect(await page.locator('.progress-block').first().getAttribute('class')).toBe(
        'progress-block warm',
      );
      expect(
        await page
          .locator('.ota-step')
          .evaluateAll((els) => els.map((el) => el.className.replace('ota-step ', ''))),
      ).toEqual(['done', 'done', 'current', 'pending']);
      expect(await page.locator('.slot-chip').count()).toBe(0);
      // The engine logs the failure; its last_error does not outlive the reconnection that follows
      // the upload (a new connection attempt clears it).
      const logs = (
        (await client.invoke('get_snapshot')) as { logs: { level: string; message: string }[] }
      ).logs;
      expect(
        logs.filter((entry) => entry.message === last.detail).map((entry) => entry.level),
      ).toEqual(['warn']);
      // No reset was asked for: the link comes back at once and the touch-pad reads again.
      await expect.poll(() => page.getByText('鼠标当前倍率 1×').count()).toBe(1);
    },
  );
});

describe('the cloud firmware update against a loopback update service', () => {
  it(
    'checks, downloads, verifies and flashes the offered release with every phase shown, and reports it',
    { timeout: 150_000 },
    async () => {
      const image = firmwareImage({ version: [1, 3, 0], bodyBytes: 160 * 1024 });
      service = await startUpdateService(
        {
          version: '1.3.0',
          notes: '更稳的连接',
          image,
          filename: 'kestrival-mouse-1.3.0.signed.bin',
        },
        { pieces: 4, pauseMs: 500 },
      );
      const { page, client } = await openMain();
      await client.invoke('patch_config', { patch: { cloud_base_url: service.url } });
      await openDeviceTab(page);
      const product = page.locator('.cloud-product');
      expect(await product.getByText('版本未读取').count()).toBe(1);

      await product.getByRole('button', { name: '检查更新' }).click();
      await expect.poll(() => shownToast(page)).toEqual(['鼠标发现新固件 1.3.0']);
      expect(await product.locator('.cloud-row .mono').textContent()).toBe('1.0.0');
      expect(await product.getByText('可升级到 1.3.0 · 更稳的连接').count()).toBe(1);
      const install = (await client.readConfig()).install_id;
      expect(service.checks()).toEqual([
        { product: 'mouse_fw', channel: 'stable', current: '1.0.0', install_id: install },
      ]);

      const statuses = await recordEvents(page, 'kestrival:firmware-update');
      const seen = await recordSteps(page);
      const captions = await recordTexts(page, '.cloud-product .progress-caption');
      await product.getByRole('button', { name: '立即更新' }).click();
      await expect.poll(() => product.getByRole('button', { name: '处理中…' }).count()).toBe(1);
      await expect.poll(() => shownToast(page), { timeout: 120_000 }).toEqual(['鼠标固件更新完成']);

      // The last status and the command's answer come on two channels: either may arrive first.
      type Status = { phase: string; percent: number; detail: string };
      await expect.poll(async () => ((await statuses()) as Status[]).at(-1)?.phase).toBe('done');
      const phases = (await statuses()) as Status[];
      expect(dedupe(phases.map((s) => s.phase))).toEqual([
        'checking',
        'available',
        'downloading',
        'verifying',
        'applying',
        'done',
      ]);
      expect(phases.filter((s) => s.phase === 'downloading').at(-1)).toEqual(
        expect.objectContaining({
          percent: 50,
          detail: `已下载 ${image.length}/${image.length} B`,
        }),
      );
      const drawn = await captions();
      const piece = Math.ceil(image.length / 4);
      // The device read and the check of the digest are quick, so their statuses may be drawn over
      // at once; the service's answers, the file's pieces and the flash last long enough to be drawn.
      expect(
        inOrder(drawn, [
          '正在向更新服务查询…40%',
          `已下载 ${piece}/${image.length} B20%`,
          `已下载 ${image.length}/${image.length} B50%`,
          '正在刷写固件…55%',
          '鼠标固件更新完成100%',
        ]),
      ).toBe(true);
      expect(drawn.at(-1)).toBe('鼠标固件更新完成100%');
      expect(await product.locator('.progress-block').getAttribute('class')).toBe('progress-block');
      // The upload inside the run drives the file card's steps as a file upload does (drawn as the
      // file flash's are: forward only, the wait after the reset shown, all done at the end).
      const steps = dedupe(
        (await seen()).map((s) => s.steps).filter((s) => s !== '' && s !== 'idle,idle,idle,idle'),
      );
      expect(movesForward(steps.map((s) => stepProgression.indexOf(s)))).toBe(true);
      expect(steps).toContain(stepProgression[3]);
      expect(steps.at(-1)).toBe(stepProgression.at(-1));

      // The release is checked once more after the flash; the offer goes with that answer.
      await expect.poll(() => service!.checks().length).toBe(3);
      await expect.poll(() => product.getByRole('button', { name: '立即更新' }).count()).toBe(0);
      expect(await product.locator('.cloud-row .mono').textContent()).toBe('1.3.0');
      expect(await product.getByText(/可升级到/).count()).toBe(0);
      expect(service.otaReports()).toEqual([
        expect.objectContaining({
          install_id: install,
          product: 'mouse_fw',
          from_version: '1.0.0',
          to_version: '1.3.0',
          result: 'success',
          error: '',
        }),
      ]);
      await shot(page, 'client-cloud-updated');
    },
  );
});

type Watched = 'text' | 'class' | 'count' | 'point';

/**
 * Every value `selector` takes from now on (its text, class, match count or SVG centre "cx cy"),
 * with the page time.
 */
async function watch(page: Page, key: string, selector: string, what: Watched) {
  await page.evaluate(
    ([name, sel, kind]) => {
      const seen: { v: string; t: number }[] = [];
      (window as unknown as Record<string, unknown>)[`__watch_${name}`] = seen;
      const value = () => {
        const element = document.querySelector(sel);
        if (kind === 'count') return String(document.querySelectorAll(sel).length);
        if (kind === 'class') return element?.getAttribute('class') ?? '';
        if (kind === 'point')
          return element ? `${element.getAttribute('cx')} ${element.getAttribute('cy')}` : '';
        return element?.textContent ?? '';
      };
      const note = () => {
        const v = value();
        if (seen.at(-1)?.v !== v) seen.push({ v, t: performance.now() });
      };
      note();
      new MutationObserver(note).observe(document.body, {
        subtree: true,
        childList: true,
        characterData: true,
        attributes: true,
      });
    },
    [key, selector, what] as const,
  );
  return () =>
    page.evaluate(
      (name) =>
        (window as unknown as Record<string, { v: string; t: number }[]>)[`__watch_${name}`],
      key,
    );
}

/** When, in page time, the first stretch of values that `matches` ended in `seen`. */
function endOf(seen: { v: string; t: number }[], matches: (v: string) => boolean) {
  const start = seen.findIndex((entry) => matches(entry.v));
  return start < 0 ? null : (seen.find((entry, i) => i > start && !matches(entry.v))?.t ?? null);
}

/** How long, in page milliseconds, the first stretch of values that `matches` lasted. */
function heldFor(seen: { v: string; t: number }[], matches: (v: string) => boolean) {
  const end = endOf(seen, matches);
  return end == null ? null : end - seen.find((entry) => matches(entry.v))!.t;
}

describe('a cloud firmware update whose release changes under it', () => {
  it(
    'stops before flashing, shows the error phase and reports the run aborted',
    { timeout: 90_000 },
    async () => {
      const image = firmwareImage({ version: [1, 3, 0] });
      service = await startUpdateService(
        { version: '1.3.0', notes: '', image, filename: 'fw-1.3.0.bin' },
        { pieces: 4, pauseMs: 500 },
      );
      const { page, client } = await openMain({}, {}, (running) =>
        running.invoke('patch_config', {
          patch: { cloud_base_url: service!.url, debug_mode: true },
        }),
      );
      await openDeviceTab(page);
      const product = page.locator('.cloud-product');
      await product.getByRole('button', { name: '检查更新' }).click();
      await expect.poll(() => product.getByRole('button', { name: '立即更新' }).count()).toBe(1);
      const ota = await recordEvents(page, 'kestrival:ota-progress');
      await product.getByRole('button', { name: '立即更新' }).click();
      // While the file comes, the service withdraws the release for another one.
      await expect
        .poll(() => product.locator('.progress-caption').textContent())
        .toMatch(/^\[downloading\] 已下载/);
      service.release = {
        version: '1.3.1',
        notes: '',
        image: firmwareImage({ version: [1, 3, 1] }),
        filename: 'fw-1.3.1.bin',
      };
      const changed = '发布状态已变化，请重新检查鼠标固件';
      await expect.poll(() => shownToast(page)).toEqual([`固件更新：${changed}`]);
      expect(await product.locator('.progress-caption').textContent()).toBe(
        `[error] ${changed}100%`,
      );
      expect(await product.locator('.progress-block').getAttribute('class')).toBe(
        'progress-block warm',
      );
      expect(await ota()).toEqual([]);
      expect(service.otaReports()).toEqual([
        expect.objectContaining({
          result: 'aborted',
          error: changed,
          from_version: '1.0.0',
          to_version: '1.3.0',
        }),
      ]);
      // The offer stays as it was checked, so the user can check again.
      expect(await product.getByText('可升级到 1.3.0').count()).toBe(1);
      expect((await snapshotOf(client)).connection_status).toBe('connected');
      await shot(page, 'client-cloud-aborted');
    },
  );
});

describe('debug mode against the simulated mouse', () => {
  it('is entered with the shortcut outside inputs, and says so in a toast', async () => {
    const { page, client } = await openMain();
    // The shortcut typed into a field does nothing; on the page it saves debug mode. Keys reach
    // the page in order, so a save of the first would be sent before the one of the second.
    const sent = bridgeCommands(page);
    await openDeviceTab(page);
    await page.getByLabel('更新服务地址').click();
    await page.keyboard.press('Control+Shift+D');
    await nav(page, '概览').click();
    const toast = await watch(page, 'toast', '.toast-strip .toast-text', 'text');
    await page.keyboard.press('Control+Shift+D');
    await expect.poll(() => onDisk(client, 'debug_mode')).toBe(true);
    expect(sent.filter((command) => command === 'patch_config')).toEqual(['patch_config']);
    const headline = page.locator('.live-action h2');
    await expect.poll(() => headline.textContent()).toBe('全部松开');
    // The ok toast goes by itself after 3.2 s (measured from its first drawing, which a loaded
    // machine may delay).
    await expect
      .poll(async () => heldFor(await toast(), (v) => v === '已进入调试模式'))
      .toBeGreaterThan(2500);
  });

  it('mirrors the HID keys, wheel and motion of the mouse live', { timeout: 90_000 }, async () => {
    const { page, client } = await openMain({}, {}, (running) =>
      running.invoke('patch_config', { patch: { debug_mode: true } }),
    );
    const headline = page.locator('.live-action h2');
    await expect.poll(() => headline.textContent()).toBe('全部松开');

    const chip = (label: string) => page.locator('.hw-chip', { hasText: label });
    // Holds are measured from the event's arrival in the page to the redraw that ends them: a
    // loaded machine can only make that longer.
    const inputs = await recordEvents(page, 'kestrival:mouse-input');
    const arrival = async (matches: (e: Record<string, unknown>) => boolean, last = false) => {
      const found = (await inputs.timed()).filter((entry) =>
        matches(entry.payload as Record<string, unknown>),
      );
      return (last ? found.at(-1) : found[0])!.t;
    };
    const sw4 = await watch(page, 'sw4', '.hw-chip:nth-child(5)', 'class');
    expect(await chip('SW4').textContent()).toContain('SW4');
    // A tap of SW4 through the mouse's HID device stays lit for at least its 140 ms.
    expect(await client.simControl('button sw4 down')).toBe('ok');
    expect(await client.simControl('button sw4 up')).toBe('ok');
    await expect.poll(async () => endOf(await sw4(), (v) => v.includes('active'))).not.toBeNull();
    const pressed = await arrival((e) => e.channel === 'sw4' && e.pressed === true);
    expect(endOf(await sw4(), (v) => v.includes('active'))! - pressed).toBeGreaterThanOrEqual(128);
    expect(await chip('SW4').getAttribute('class')).not.toContain('active');

    // Left and right held together; the mouse restarting releases both.
    expect(await client.simControl('button left down')).toBe('ok');
    expect(await client.simControl('button right down')).toBe('ok');
    await expect.poll(() => headline.textContent()).toBe('左键 + 右键按住');
    await shot(page, 'client-debug-keys');
    expect(await client.simControl('reboot')).toBe('ok');
    await expect.poll(() => headline.textContent()).not.toBe('左键 + 右键按住');
    await expect.poll(() => headline.textContent()).toBe('全部松开');

    // Wheel steps up, then down; each comes back to rest 540 ms after it. The page records what
    // it draws: a loaded machine's polls can miss a state that lasts half a second.
    const head = await watch(page, 'headline', '.live-action h2', 'text');
    const headlines = async () => dedupe((await head()).map((e) => e.v));
    // The HID device is back once the mouse has booted.
    await expect.poll(() => client.simControl('wheel 3')).toBe('ok');
    await expect.poll(headlines).toEqual(['全部松开', '拨环向上滚动', '全部松开']);
    expect(await client.simControl('wheel -2')).toBe('ok');
    await expect
      .poll(headlines)
      .toEqual(['全部松开', '拨环向上滚动', '全部松开', '拨环向下滚动', '全部松开']);
    const turns = await head();
    const turned = await arrival((e) => e.kind === 'scroll' && Number(e.delta) > 0);
    expect(endOf(turns, (v) => v === '拨环向上滚动')! - turned).toBeGreaterThanOrEqual(540);

    // Motion moves the pointer dot up to the body's edge and hides it 1.4 s after the last move.
    const dot = await watch(page, 'dot', '.mv-pointer', 'count');
    const point = await watch(page, 'point', '.mv-pointer', 'point');
    // Where the dot was drawn, in order (a slow machine may hide it between two moves).
    const points = async () => dedupe((await point()).map((e) => e.v).filter((v) => v !== ''));
    expect(await client.simControl('move 125 -125')).toBe('ok');
    await expect.poll(points).toEqual(['154.5 104.5']);
    // Far past the edge it stops there, so the way back starts from the edge.
    expect(await client.simControl('move 5000 -5000')).toBe('ok');
    await expect.poll(points).toEqual(['154.5 104.5', '167.5 91.5']);
    expect(await client.simControl('move -125 125')).toBe('ok');
    await expect.poll(points).toEqual(['154.5 104.5', '167.5 91.5', '154.5 104.5']);
    await expect.poll(() => page.locator('.mv-pointer').count()).toBe(0);
    const moved = await arrival((e) => e.kind === 'motion', true);
    const hidden = (await dot()).at(-1)!;
    expect([hidden.v, hidden.t - moved >= 1400]).toEqual(['0', true]);
  });
});

describe('the frame loop of the live stage', () => {
  it('runs while a key of the mouse is held, stops when still and while the page is hidden', async () => {
    const { page, client } = await openMain({}, {}, async (running, s) => {
      await running.invoke('patch_config', { patch: { debug_mode: true } });
      await countAnimationFrames(s.context);
    });
    const frames = () => animationFrames(page);
    // Settled: no frame is asked for, so the loop runs again only when something wakes it.
    const settled = () => settledFrames(page);
    const setHidden = (hidden: boolean) => setPageHidden(page, hidden);
    await expect.poll(() => page.locator('.ambient-stage').count()).toBe(1);
    const idle = await settled();

    expect(await client.simControl('button middle down')).toBe('ok');
    await expect.poll(() => page.locator('.live-action h2').textContent()).toBe('中键按住');
    await expect.poll(frames).toBeGreaterThan(idle + 5);
    await setHidden(true);
    const hidden = await settled();
    await setHidden(false);
    await expect.poll(frames).toBeGreaterThan(hidden + 5);
    expect(await client.simControl('button middle up')).toBe('ok');
    await settled();
    expect(await page.locator('.live-action h2').textContent()).toBe('全部松开');
  });
});

const modelRoot = 'sherpa-onnx-sense-voice-zh-en-ja-ko-yue-int8-2024-07-17';

/** The model archive as the installer expects it: the model folder with its two files, bzip2'd. */
async function modelArchive(folder: string) {
  await mkdir(join(folder, modelRoot), { recursive: true });
  await writeFile(join(folder, modelRoot, 'model.int8.onnx'), randomBytes(2 * 1024 * 1024));
  await writeFile(join(folder, modelRoot, 'tokens.txt'), '<blk>\n');
  execFileSync('tar', ['-cjf', 'model.tar.bz2', modelRoot], { cwd: folder });
  return readFile(join(folder, 'model.tar.bz2'));
}

/**
 * A stand-in for the worker's interpreter (started as `<it> -c <script> <model_dir> <threads>`):
 * ready at once, then an answer to every request, until its input closes.
 */
async function standInWorker(path: string) {
  await writeFile(
    path,
    [
      '#!/usr/bin/python3',
      'import sys',
      'print(\'{"ready": true}\', flush=True)',
      'for line in sys.stdin:',
      '    print(\'{"ok": true}\', flush=True)',
      '',
    ].join('\n'),
  );
  await chmod(path, 0o700);
}

describe('the local model installation against a loopback download source', () => {
  it(
    'shows every stage of the installation in the voice tab and ends ready',
    { timeout: 90_000 },
    async () => {
      const folder = await mkdtemp(join(tmpdir(), 'kestrival-model-'));
      try {
        const archive = await modelArchive(folder);
        const worker = join(folder, 'python');
        await standInWorker(worker);
        // The file comes in four pieces, each sent once the page has drawn what came before it, so
        // the page draws its start and each piece however slowly a loaded machine hands them on.
        const mib = (bytes: number) => (bytes / 1048576).toFixed(1);
        const piece = Math.ceil(archive.length / 4);
        const started = '正在下载 SenseVoiceSmall INT8 (~230 MB)…1%';
        const shown = (k: number) =>
          `正在下载模型: ${mib(k * piece)} / ${mib(archive.length)} MB${Math.floor(((2 + Math.floor((k * piece * 85) / archive.length)) * 3) / 4)}%`;
        const opened: { page?: Page } = {};
        const caption = () =>
          opened.page?.locator('.settings-tab-body .progress-caption').textContent() ?? null;
        files = await startService(async (request, response) => {
          if (request.path !== '/model.tar.bz2') return void response.writeHead(404).end();
          response.writeHead(200, {
            'content-type': 'application/x-bzip2',
            'content-length': String(archive.length),
          });
          response.flushHeaders();
          for (let k = 0; k * piece < archive.length; k++) {
            const before = k === 0 ? started : shown(k);
            // A caption that never comes is left to the order check below to report.
            await until(async () => (await caption()) === before, `the page draws ${before}`).catch(
              () => undefined,
            );
            response.write(archive.subarray(k * piece, (k + 1) * piece));
          }
          response.end();
        });
        const sha = createHash('sha256').update(archive).digest('hex');
        const env = {
          KESTRIVAL_MODEL_URL: `${files.url}/model.tar.bz2`,
          KESTRIVAL_MODEL_SHA256: sha,
          no_proxy: '*',
          NO_PROXY: '*',
        };
        const { page } = await openMain({ env }, {}, (running) =>
          running.invoke('patch_config', {
            patch: { asr: { provider: 'local_sense_voice', worker_python: worker } },
          }),
        );
        opened.page = page;
        await nav(page, '设置').click();
        const tab = page.locator('.settings-tab-body');
        expect(await tab.locator('.card-head .pill').first().textContent()).toBe(
          '未下载 · 约 230 MB',
        );
        const captions = await watch(page, 'model', '.settings-tab-body .progress-caption', 'text');
        const events = await recordEvents(page, 'kestrival:model-progress');
        await tab.getByRole('button', { name: '准备离线语音' }).click();
        await expect
          .poll(() => shownToast(page), { timeout: 60_000 })
          .toEqual(['本地离线识别已就绪']);

        // Every stage in order: the download's percent is three quarters of the model stage's. The
        // last event and the command's answer come on two channels, so either may arrive first.
        const progressEvents = async () =>
          (await events()) as { percent: number; detail: string }[];
        await expect.poll(async () => (await progressEvents()).at(-1)?.percent).toBe(100);
        const progress = await progressEvents();
        expect(dedupe(progress.map((e) => e.detail.replace(/: .* MB$/, '')))).toEqual([
          '正在下载 SenseVoiceSmall INT8 (~230 MB)…',
          '正在下载模型',
          '正在校验 SHA-256 摘要…',
          '正在解压 SenseVoiceSmall INT8 模型…',
          'SenseVoiceSmall INT8 模型安装完成',
          '正在验证本地模型与推理环境…',
          '离线推理环境已加载模型，可断网使用',
        ]);
        expect(progress.map((e) => e.percent).slice(-6)).toEqual([65, 67, 69, 75, 77, 100]);
        const drawn = (await captions()).map((entry) => entry.v).filter((v) => v !== '');
        expect(
          inOrder(drawn, [
            started,
            shown(1),
            shown(2),
            shown(3),
            '离线推理环境已加载模型，可断网使用100%',
          ]),
        ).toBe(true);
        expect(files.received).toHaveLength(1);
        await expect
          .poll(() => tab.locator('.card-head .pill').first().textContent())
          .toBe('离线包已就绪');
        expect(await tab.getByRole('button', { name: '准备离线语音' }).count()).toBe(0);
        // The bar stays with the last event after the installation.
        expect(await tab.locator('.progress-caption').textContent()).toBe(
          '离线推理环境已加载模型，可断网使用100%',
        );
        await shot(page, 'client-model-ready');
      } finally {
        await rm(folder, { recursive: true, force: true });
      }
    },
  );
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
        .locator('.file-input-wrap')
        .evaluate((wrap) => [
          wrap.querySelector('input')!.getBoundingClientRect().width,
          wrap.getBoundingClientRect().width,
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
      await expect.poll(() => page.locator('.live-action h2').textContent()).toBe('全部松开');
      expect(await running.simControl('button middle down')).toBe('ok');
      await expect.poll(() => page.locator('.live-action h2').textContent()).toBe('中键按住');
      expect(await fitsIn(page, '.readiness-cards .wave-meter', '.surface-card')).toBe(true);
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
    session = await openSession({ width: 1200, height: 800, colorScheme: scheme });
    const page = session.page;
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

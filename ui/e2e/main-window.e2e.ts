import { describe, expect, it } from 'vitest';
import { openSession, type Session, type SessionOptions } from './browser';
import { hudState, snapshot } from './fixtures';
import {
  animationFrames,
  countAnimationFrames,
  entered,
  queuedTasksRun,
  setPageHidden,
  settledFrames,
} from './frames';
import {
  heldCount,
  holdCommand,
  injectBridge,
  pushEvent,
  recordedInvokes,
  releaseHeld,
  setPickedFile,
} from './scriptedBridge';
import { pushRecording } from './hudCost';
import { recordRenders, renderCount, rendersOutside, watchRenders } from './renders';
import { staticRig } from './rig';
import { shot } from './shots';
import {
  drawn,
  firmwareSlots,
  hardwareChip,
  liveHeadline,
  progressBlock,
  updateSteps,
} from './parts';
import { noticeTexts, recordToasts, shownToast } from './toasts';

const rig = staticRig();

type Page = Session['page'];

async function openMain(
  answers: Record<string, unknown>,
  options: SessionOptions = {},
  before?: (s: Session) => Promise<unknown>,
) {
  rig.session = await openSession(options);
  await recordToasts(rig.session.page);
  await injectBridge(rig.session.page, { list_recordings: [], ...answers });
  await before?.(rig.session);
  await rig.session.page.goto(`${rig.server.origin}/index.html`);
  await expect
    .poll(() => rig.session!.page.getByRole('navigation', { name: '主导航' }).count())
    .toBe(1);
  return rig.session.page;
}

const invokesOf = async (page: Page, command: string) =>
  (await recordedInvokes(page))
    .filter((entry) => entry.command === command)
    .map((entry) => entry.args);

const nav = (page: Page, label: string) =>
  page.getByRole('navigation', { name: '主导航' }).getByRole('button', { name: label });

const toastText = noticeTexts;

describe('the save queue in the live page', () => {
  it('sends one patch at a time in order, reverts a failed switch and goes on', async () => {
    const page = await openMain({ get_snapshot: snapshot() });
    await holdCommand(page, 'patch_config');
    const hud = page.getByRole('switch', { name: '悬浮提示条' });
    const macros = page.getByRole('switch', { name: '启用语音指令' });
    await hud.click();
    await macros.click();
    await expect.poll(() => heldCount(page, 'patch_config')).toBe(1);
    expect(await invokesOf(page, 'patch_config')).toEqual([
      { patch: { show_hud_on_record: false } },
    ]);

    await releaseHeld(page, 'patch_config', snapshot({ config: { show_hud_on_record: false } }));
    await expect.poll(() => invokesOf(page, 'patch_config')).toHaveLength(2);
    expect((await invokesOf(page, 'patch_config'))[1]).toEqual({
      patch: { voice_macros_enabled: false },
    });
    // The next patch goes out as soon as the answer is in, which may be before the page has drawn it.
    await expect.poll(() => hud.getAttribute('aria-checked')).toBe('false');

    await releaseHeld(page, 'patch_config', 'reject:磁盘已满 <b>x</b>');
    await expect.poll(() => shownToast(page)).toEqual(['保存失败：磁盘已满 <b>x</b>']);
    expect(await macros.getAttribute('aria-checked')).toBe('true');

    // The queue still runs after a failure.
    await page.getByRole('switch', { name: '悬浮提示条' }).click();
    await expect.poll(() => heldCount(page, 'patch_config')).toBe(1);
    expect((await invokesOf(page, 'patch_config'))[2]).toEqual({
      patch: { show_hud_on_record: true },
    });
  });
});

describe('timers and keys', () => {
  it('an ok toast goes after 3200 ms, a warm one stays', async () => {
    const page = await openMain({
      get_snapshot: snapshot(),
      patch_config: snapshot({ debug_mode: true }),
      disconnect_device: 'reject:蓝牙不可用',
    });
    await page.clock.install();
    const now = await page.evaluate(() => Date.now());
    await page.clock.pauseAt(now + 1000);
    await page.keyboard.press('Control+Shift+D');
    await expect.poll(() => shownToast(page)).toEqual(['已进入调试模式']);
    await page.clock.runFor(3100);
    expect(await toastText(page)).toEqual(['已进入调试模式']);
    await page.clock.runFor(200);
    await expect.poll(() => toastText(page)).toEqual([]);

    await page.getByRole('button', { name: '断开', exact: true }).click();
    await expect.poll(() => shownToast(page)).toEqual(['连接操作失败：蓝牙不可用']);
    await page.clock.runFor(20_000);
    expect(await toastText(page)).toEqual(['连接操作失败：蓝牙不可用']);
    await page.getByRole('button', { name: '关闭提示' }).click();
    await expect.poll(() => toastText(page)).toEqual([]);
  });

  it('the debug shortcut is ignored inside inputs and toggles elsewhere', async () => {
    const page = await openMain({
      get_snapshot: snapshot(),
      patch_config: snapshot({ debug_mode: true }),
    });
    await nav(page, '设置').click();
    await page.getByRole('tab', { name: '连接与固件' }).click();
    const address = page.getByRole('textbox', { name: '更新服务地址' });
    await address.click();
    await page.keyboard.press('Control+Shift+D');
    await page.keyboard.press('Meta+Shift+d');
    // Keys reach the page in order: had those in the field saved anything, it would come first.
    await page.getByRole('heading', { level: 1 }).click();
    await page.keyboard.press('Control+Shift+D');
    await expect
      .poll(() => invokesOf(page, 'patch_config'))
      .toEqual([{ patch: { debug_mode: true } }]);
    await expect.poll(() => nav(page, '运行日志').count()).toBe(1);
  });

  it('the finish survives a reload and falls back to black when storage throws', async () => {
    const page = await openMain({ get_snapshot: snapshot() });
    const photo = page.getByRole('img', { name: 'Kestrival 智能语音鼠标' });
    expect(await photo.getAttribute('src')).toContain('mouse-black');
    await page.getByRole('radio', { name: '哑光深空灰' }).click();
    await expect.poll(() => photo.getAttribute('src')).toContain('mouse-gray');
    expect(await page.evaluate(() => localStorage.getItem('kestrival.mouse_finish'))).toBe('gray');
    await page.reload();
    await expect
      .poll(() => page.getByRole('img', { name: 'Kestrival 智能语音鼠标' }).getAttribute('src'))
      .toContain('mouse-gray');
    await shot(page, 'overview-user-gray');
    await rig.session!.close();

    const broken = await openMain({ get_snapshot: snapshot() }, {}, (s) =>
      s.page.addInitScript(() => {
        void 0;
        Storage.prototype.getItem = () => {
          throw new Error('denied');
        };
        Storage.prototype.setItem = () => {
          throw new Error('denied');
        };
      }),
    );
    const fallback = broken.getByRole('img', { name: 'Kestrival 智能语音鼠标' });
    expect(await fallback.getAttribute('src')).toContain('mouse-black');
    await broken.getByRole('radio', { name: '陶瓷白' }).click();
    await expect.poll(() => fallback.getAttribute('src')).toContain('mouse-white');
  });
});

describe('the overview', () => {
  it('shows connection, battery and charging as reported', async () => {
    const page = await openMain({ get_snapshot: snapshot() }, { colorScheme: 'dark' });
    await expect
      .poll(() => page.getByRole('status', { name: '连接状态' }).textContent())
      .toBe('已连接 蓝牙');
    await expect.poll(() => page.getByLabel('电量 86%').count()).toBe(1);
    await shot(page, 'overview-user');
    const low = snapshot({
      over: {
        connection_status: 'disconnected',
        active_transport: 'none',
        mouse_status: { battery_percent: 20, usb_charging: false, rssi_dbm: 0 },
      },
    });
    await pushEvent(page, 'kestrival:snapshot', low);
    await expect
      .poll(() => page.getByRole('status', { name: '连接状态' }).textContent())
      .toBe('未连接');
    expect(await page.getByLabel('电量 20%').textContent()).toBe('20%电量偏低');
    expect(await page.getByTitle('查看设备概览').textContent()).toBe('未连接20%');
    await pushEvent(
      page,
      'kestrival:snapshot',
      snapshot({
        over: { mouse_status: { battery_percent: 20, usb_charging: true, rssi_dbm: -50 } },
      }),
    );
    await expect.poll(() => page.getByLabel('电量 20%').textContent()).toBe('20% 充电中');
    expect(await page.getByRole('button', { name: '连接鼠标' }).count()).toBe(0);
    // A HUD recording shows the live state before the snapshot follows.
    await pushEvent(page, 'kestrival:hud', {
      visible: true,
      mode: 'voice',
      phase: 'recording',
      seconds: 2.34,
      level: 0.5,
      db: -20,
      waveform: [0.3, 0.6],
      text: '你好',
      note: null,
    });
    await expect
      .poll(() => page.getByText(/正在聆听 \d+\.\ds/).textContent())
      .toBe(' 正在聆听 2.3s');
    expect(await page.getByText('你好', { exact: true }).count()).toBe(1);
  });

  it('mirrors keys, wheel and motion live in debug mode', async () => {
    const page = await openMain({ get_snapshot: snapshot({ debug_mode: true }) });
    await expect.poll(() => liveHeadline(page).textContent()).toBe('全部松开');
    await page.clock.install();
    const now = await page.evaluate(() => Date.now());
    await page.clock.pauseAt(now + 1000);
    const chip = (label: string) => hardwareChip(page, label);

    // A quick tap of SW3 stays lit for its 140 ms minimum.
    await pushEvent(page, 'kestrival:mouse-input', {
      kind: 'button',
      channel: 'sw3',
      pressed: true,
    });
    await pushEvent(page, 'kestrival:mouse-input', {
      kind: 'button',
      channel: 'sw3',
      pressed: false,
    });
    await expect.poll(() => liveHeadline(page).textContent()).toBe('确认键按住');
    expect(await chip('SW3').getAttribute('class')).toContain('active');
    await page.clock.runFor(100);
    expect(await chip('SW3').getAttribute('class')).toContain('active');
    await page.clock.runFor(60);
    await expect.poll(() => chip('SW3').getAttribute('class')).not.toContain('active');

    // Left and right together, then a reset clears both.
    await pushEvent(page, 'kestrival:mouse-input', {
      kind: 'button',
      channel: 'left',
      pressed: true,
    });
    await pushEvent(page, 'kestrival:mouse-input', {
      kind: 'button',
      channel: 'right',
      pressed: true,
    });
    await expect.poll(() => liveHeadline(page).textContent()).toBe('左键 + 右键按住');
    await shot(page, 'overview-debug-keys');
    await pushEvent(page, 'kestrival:mouse-input', { kind: 'reset' });
    await expect.poll(() => liveHeadline(page).textContent()).toBe('全部松开');

    // A wheel turn up, back to rest after 540 ms.
    await pushEvent(page, 'kestrival:mouse-input', { kind: 'scroll', delta: 3 });
    await expect.poll(() => liveHeadline(page).textContent()).toBe('拨环向上滚动');
    expect(await chip('DIAL').getAttribute('class')).toContain('active');
    await page.clock.runFor(600);
    await expect.poll(() => liveHeadline(page).textContent()).toBe('全部松开');

    // Motion accumulates up to the clamp and the dot hides 1.4 s after the last move.
    await page.evaluate(() => {
      const control = (
        window as unknown as { __bridgeControl: { push(e: string, p: unknown): void } }
      ).__bridgeControl;
      for (let i = 0; i < 300; i += 1)
        control.push('kestrival:mouse-input', { kind: 'motion', dx: 1, dy: -1 });
    });
    const dot = page.locator(drawn.pointer);
    await expect.poll(() => dot.count()).toBe(1);
    expect([await dot.getAttribute('cx'), await dot.getAttribute('cy')]).toEqual(['167.5', '91.5']);
    await page.clock.runFor(1300);
    expect(await dot.count()).toBe(1);
    await page.clock.runFor(200);
    await expect.poll(() => dot.count()).toBe(0);
  });

  it("a hidden window draws none of a recording's HUD states and shows the latest when shown", async () => {
    const page = await openMain({ get_snapshot: snapshot() });
    const base = hudState({ phase: 'recording', seconds: 0 });
    await pushEvent(page, 'kestrival:hud', base);
    const listening = page.getByText(/正在聆听 \d+\.\ds/);
    await expect.poll(() => listening.textContent()).toBe(' 正在聆听 0.0s');

    await setPageHidden(page, true);
    await page.evaluate(() => {
      const changes = { count: 0 };
      Object.defineProperty(window, '__changes', { value: changes });
      new MutationObserver((records) => (changes.count += records.length)).observe(document, {
        childList: true,
        subtree: true,
        characterData: true,
        attributes: true,
      });
    });
    await pushRecording(page, base, 50, 20);
    await queuedTasksRun(page);
    expect(
      await page.evaluate(
        () => (window as unknown as { __changes: { count: number } }).__changes.count,
      ),
    ).toBe(0);

    await setPageHidden(page, false);
    await expect.poll(() => listening.textContent()).toBe(' 正在聆听 1.0s');
  });

  // The parts that draw a recording's HUD states: the standard overview's live badge and voice
  // card, the debug overview's audio card. The stage and everything else render none of them.
  const standardLive = () => {
    const main = document.querySelector('main');
    const card = [...(main?.querySelectorAll('h2') ?? [])]
      .find((h) => h.textContent === '语音输入')
      ?.closest('section');
    // The badge over the photo reads "正在聆听 1.2s" (the device card's status has no timer).
    const badge = [...(main?.querySelectorAll('span') ?? [])].find((span) =>
      /正在聆听 \d+\.\ds$/.test(span.textContent ?? ''),
    );
    return [card, badge];
  };
  const debugLive = () => [
    [...document.querySelectorAll('main h3')]
      .find((h) => h.textContent === '实时声学管线')
      ?.closest('section'),
  ];

  it.each([
    ['the standard overview', false, '1.0s', standardLive],
    ['the debug overview', true, 'REC 1.00s', debugLive],
  ] as const)(
    "a shown window renders only the parts that draw a recording's HUD states: %s",
    async (_name, debug, timer, live) => {
      const page = await openMain({ get_snapshot: snapshot({ debug_mode: debug }) }, {}, (s) =>
        watchRenders(s.page),
      );
      const base = hudState({ phase: 'recording', seconds: 0 });
      await pushEvent(page, 'kestrival:hud', base);
      await expect.poll(() => page.getByText(timer.replace('1.0', '0.0')).count()).toBe(1);

      await recordRenders(page, true);
      await pushRecording(page, base, 50, 20);
      await expect.poll(() => page.getByText(timer).count()).toBe(1);
      await queuedTasksRun(page);
      await recordRenders(page, false);
      // The timer was drawn by a render of its own part...
      expect(await renderCount(page)).toBeGreaterThan(0);
      // ...and nothing else rendered for the 50 states.
      expect(await rendersOutside(page, live)).toEqual([]);
    },
  );

  it("the stage's listening rings follow the live level at each frame", async () => {
    const page = await openMain({ get_snapshot: snapshot({ debug_mode: true }) });
    // The rings around the touch glass, drawn while the mouse listens.
    const rings = page.locator('svg circle[r="14"]').locator('..');
    const scale = () =>
      rings.evaluate((g) =>
        Number(/scale\(([\d.]+)\)/.exec((g as SVGElement).style.transform)?.[1]),
      );
    for (const [level, expected] of [
      [0.5, 1.29],
      [0.1, 1.145],
      [0.9, 1.42],
    ] as const) {
      await pushEvent(page, 'kestrival:hud', hudState({ phase: 'recording', level }));
      await expect.poll(scale).toBeCloseTo(expected, 5);
    }
  });

  it('runs the frame loop only while something moves and never while hidden', async () => {
    const page = await openMain({ get_snapshot: snapshot({ debug_mode: true }) }, {}, (s) =>
      countAnimationFrames(s.page),
    );
    const frames = () => animationFrames(page);
    await expect.poll(() => page.locator(drawn.stage).count()).toBe(1);
    // Settled: no frame is asked for, so the loop runs again only when something wakes it.
    const settled = () => settledFrames(page);
    const idle = await settled();

    await pushEvent(page, 'kestrival:mouse-input', {
      kind: 'button',
      channel: 'left',
      pressed: true,
    });
    await expect.poll(frames).toBeGreaterThan(idle + 5);
    // Hidden: the loop stops even though the key is still held.
    await setPageHidden(page, true);
    const hidden = await settled();
    await setPageHidden(page, false);
    await expect.poll(frames).toBeGreaterThan(hidden + 5);
    await pushEvent(page, 'kestrival:mouse-input', {
      kind: 'button',
      channel: 'left',
      pressed: false,
    });
    await settled();
  });
});

describe('connection and firmware from the page', () => {
  it('reads and applies the touch-pad gain', async () => {
    const page = await openMain({ get_snapshot: snapshot(), touchpad_gain: 2 });
    await nav(page, '设置').click();
    await page.getByRole('tab', { name: '连接与固件' }).click();
    const slider = page.getByRole('slider', { name: '触控板指针倍率' });
    await expect.poll(() => slider.count()).toBe(1);
    expect(await page.getByText('鼠标当前倍率 1×').count()).toBe(1);
    const apply = page.getByRole('button', { name: '应用到鼠标' });
    expect(await apply.isDisabled()).toBe(true);
    await slider.fill('3');
    expect(await slider.getAttribute('aria-valuetext')).toBe('1.5 倍');
    await holdCommand(page, 'touchpad_gain');
    await page.getByRole('button', { name: '应用到鼠标' }).click();
    await expect.poll(() => page.getByRole('button', { name: '正在保存…' }).count()).toBe(1);
    await releaseHeld(page, 'touchpad_gain', 3);
    await expect.poll(() => page.getByText('鼠标当前倍率 1.5×').count()).toBe(1);
    expect((await invokesOf(page, 'touchpad_gain')).at(-1)).toEqual({ address: 'AA', gain: 3 });
  });

  it('flashes a file with every step shown and lists the slots', async () => {
    const page = await openMain({ get_snapshot: snapshot() });
    await setPickedFile(page, '/固件/zephyr.signed.bin');
    await nav(page, '设置').click();
    await page.getByRole('tab', { name: '连接与固件' }).click();
    await page.getByRole('button', { name: '选择文件' }).click();
    await expect
      .poll(() => page.getByPlaceholder('选择鼠标固件文件…').inputValue())
      .toBe('/固件/zephyr.signed.bin');
    const steps = () =>
      updateSteps(page).evaluateAll((els) =>
        els.map((el) => el.className.replace('ota-step ', '')),
      );
    expect(await steps()).toEqual(['idle', 'idle', 'idle', 'idle']);
    await holdCommand(page, 'start_ble_ota');
    await page.getByRole('button', { name: '开始更新' }).click();
    await expect.poll(steps).toEqual(['current', 'pending', 'pending', 'pending']);
    const cases: [Record<string, unknown>, string[]][] = [
      [
        { stage: 'connecting', percent: 0, detail: '暂停音频流' },
        ['current', 'pending', 'pending', 'pending'],
      ],
      [
        { stage: 'uploading', percent: 40, detail: '已写入 40%' },
        ['done', 'current', 'pending', 'pending'],
      ],
      [
        { stage: 'testing', percent: 90, detail: '标记试运行' },
        ['done', 'done', 'current', 'pending'],
      ],
      [{ stage: 'rebooting', percent: 92, detail: '' }, ['done', 'done', 'current', 'pending']],
      [
        { stage: 'confirming', percent: 96, detail: '等待自确认' },
        ['done', 'done', 'done', 'current'],
      ],
      [{ stage: 'done', percent: 100, detail: '完成' }, ['done', 'done', 'done', 'done']],
    ];
    for (const [progress, expected] of cases) {
      await pushEvent(page, 'kestrival:ota-progress', progress);
      await expect.poll(steps).toEqual(expected);
      expect(await progressBlock(page, '固件传输进度').textContent()).toBe(
        `${progress.detail}${progress.percent}%`,
      );
    }
    await shot(page, 'settings-device-flashing');
    await releaseHeld(page, 'start_ble_ota', [
      { slot: 0, version: '0.2.0', active: true, confirmed: true, pending: false, bootable: true },
      {
        slot: 1,
        version: '0.1.0',
        active: false,
        confirmed: false,
        pending: false,
        bootable: true,
      },
    ]);
    await expect.poll(() => shownToast(page)).toEqual(['鼠标固件更新已完成']);
    expect(await firmwareSlots(page).allTextContents()).toEqual([
      '当前版本v0.2.0正常',
      '备份版本v0.1.0校验中',
    ]);
    expect((await invokesOf(page, 'start_ble_ota'))[0]).toEqual({
      firmwarePath: '/固件/zephyr.signed.bin',
    });
  });

  it('checks and runs the cloud firmware update with its progress', async () => {
    const info = {
      product: 'mouse_fw',
      current_version: '0.1.0',
      update_available: true,
      version: '0.2.0',
      force: false,
      min_from_version: null,
      blocked: false,
      revoked_current: false,
      notes: '更稳的连接',
      message: '',
      artifact: null,
    };
    const page = await openMain({ get_snapshot: snapshot(), check_firmware_update: info });
    await nav(page, '设置').click();
    await page.getByRole('tab', { name: '连接与固件' }).click();
    expect(await page.getByText('版本未读取').count()).toBe(1);
    await page
      .getByRole('group', { name: '鼠标固件' })
      .getByRole('button', { name: '检查更新' })
      .click();
    await expect.poll(() => shownToast(page)).toEqual(['鼠标发现新固件 0.2.0']);
    expect(await page.getByText('可升级到 0.2.0 · 更稳的连接').count()).toBe(1);
    await holdCommand(page, 'start_cloud_firmware_update');
    await page.getByRole('button', { name: '立即更新' }).click();
    const phases: [string, number, string][] = [
      ['checking', 5, '正在确认可用版本'],
      ['downloading', 30, '正在下载固件'],
      ['verifying', 60, '正在校验固件'],
      ['applying', 80, '正在写入鼠标'],
      ['pending_confirmation', 95, '等待鼠标确认'],
    ];
    for (const [phase, percent, detail] of phases) {
      await pushEvent(page, 'kestrival:firmware-update', {
        product: 'mouse_fw',
        phase,
        percent,
        detail,
        info: null,
      });
      await expect
        .poll(() => progressBlock(page, '云端固件更新进度').textContent())
        .toBe(`${detail}${percent}%`);
    }
    await pushEvent(page, 'kestrival:ota-progress', {
      stage: 'uploading',
      percent: 50,
      detail: 'chunk 12',
    });
    await expect
      .poll(() => updateSteps(page).and(page.locator('[aria-current="step"]')).textContent())
      .toBe('02传输固件');
    await releaseHeld(page, 'start_cloud_firmware_update', {
      product: 'mouse_fw',
      result: 'done',
      detail: '',
      from_version: '0.1.0',
      to_version: '0.2.0',
      slots: [
        {
          slot: 0,
          version: '0.2.0+1',
          active: true,
          confirmed: true,
          pending: false,
          bootable: true,
        },
      ],
    });
    await expect.poll(() => shownToast(page)).toEqual(['固件更新完成']);
    expect(await page.getByText('0.2.0+1').count()).toBe(1);
    expect(await page.getByRole('button', { name: '立即更新' }).count()).toBe(0);
  });

  it('shows the model installation progress in the voice tab', async () => {
    const missing = snapshot({
      over: {
        model_status: {
          installed: false,
          model_dir: '/m',
          runtime_available: false,
          runtime_hint: '',
        },
      },
    });
    const page = await openMain({ get_snapshot: missing });
    await nav(page, '设置').click();
    await holdCommand(page, 'download_local_model');
    await page.getByRole('tabpanel').getByRole('button', { name: '准备离线语音' }).click();
    await expect.poll(() => page.getByRole('button', { name: '正在准备…' }).count()).toBe(1);
    for (const [percent, detail] of [
      [5, '正在下载 uv'],
      [40, '正在下载模型 96 MB / 230 MB'],
      [100, '离线识别已就绪'],
    ] as const) {
      await pushEvent(page, 'kestrival:model-progress', { percent, detail });
      await expect
        .poll(() => progressBlock(page, '离线语音准备进度').textContent())
        .toBe(`${detail}${percent}%`);
    }
    await releaseHeld(page, 'download_local_model', null);
    await expect.poll(() => shownToast(page)).toEqual(['本地离线识别已就绪']);
    expect(await progressBlock(page, '离线语音准备进度').textContent()).toBe('离线识别已就绪100%');
  });
});

/** How each screenshot's page is reached from the overview. */
const shownPages: Record<string, (page: Page) => Promise<void>> = {
  'overview-user': async () => {},
  'settings-voice': async (page) => {
    await nav(page, '设置').click();
    await page.getByRole('tab', { name: '语音与输入', selected: true }).waitFor();
  },
  'settings-device': async (page) => {
    await nav(page, '设置').click();
    await page.getByRole('tab', { name: '连接与固件' }).click();
    await expect.poll(() => page.getByRole('slider').count()).toBe(1);
  },
  'settings-general': async (page) => {
    await nav(page, '设置').click();
    await page.getByRole('tab', { name: '通用与外观' }).click();
    await expect.poll(() => page.getByText('界面主题').count()).toBeGreaterThan(0);
  },
  'overview-debug': async (page) => {
    await pushEvent(page, 'kestrival:snapshot', snapshot({ debug_mode: true }));
    // The debug overview listens for the mouse once it is drawn.
    await expect.poll(() => liveHeadline(page).textContent()).toBe('全部松开');
    await pushEvent(page, 'kestrival:mouse-input', {
      kind: 'button',
      channel: 'middle',
      pressed: true,
    });
    await expect.poll(() => liveHeadline(page).textContent()).toBe('中键按住');
  },
};

describe('screenshots', () => {
  it.each(
    Object.keys(shownPages).flatMap((name) =>
      (['dark', 'light'] as const).map((scheme) => [name, scheme] as const),
    ),
  )('of the %s page (%s)', async (name, scheme) => {
    const page = await openMain(
      {
        get_snapshot: snapshot({
          config: { asr: { ...snapshot().config.asr, provider: 'open_ai_compatible' } },
        }),
        touchpad_gain: 4,
      },
      { colorScheme: scheme, width: 1200, height: 800 },
    );
    await shownPages[name](page);
    await entered(page);
    await shot(page, `${name}-${scheme}`);
  });
});

// Debug mode of the real client's main window: entered by its shortcut, the mouse's keys, wheel
// and motion mirrored live, and the live stage's frame loop.
import { describe, expect, it } from 'vitest';
import { bridgeCommands } from './client';
import { animationFrames, countAnimationFrames, setPageHidden, settledFrames } from './frames';
import {
  drawn,
  hardwareChip,
  hardwareChipSelector,
  liveHeadline,
  liveHeadlineSelector,
} from './parts';
import { NOTICE } from './toasts';
import { shot } from './shots';
import {
  mainRig,
  openMain,
  nav,
  onDisk,
  recordEvents,
  dedupe,
  openDeviceTab,
  watch,
  endOf,
  heldFor,
} from './mainClient';

const rig = mainRig();

describe('debug mode against the simulated mouse', () => {
  it('is entered with the shortcut outside inputs, and says so in a toast', async () => {
    const { page, client } = await openMain(rig);
    // The shortcut typed into a field does nothing; on the page it saves debug mode. Keys reach
    // the page in order, so a save of the first would be sent before the one of the second.
    const sent = bridgeCommands(page);
    await openDeviceTab(page);
    await page.getByLabel('更新服务地址').click();
    await page.keyboard.press('Control+Shift+D');
    await nav(page, '概览').click();
    const toast = await watch(page, 'toast', NOTICE, 'text');
    await page.keyboard.press('Control+Shift+D');
    await expect.poll(() => onDisk(client, 'debug_mode')).toBe(true);
    expect(sent.filter((command) => command === 'patch_config')).toEqual(['patch_config']);
    const headline = liveHeadline(page);
    await expect.poll(() => headline.textContent()).toBe('全部松开');
    // The ok toast goes by itself after 3.2 s (measured from its first drawing, which a loaded
    // machine may delay).
    await expect
      .poll(async () => heldFor(await toast(), (v) => v === '已进入调试模式'))
      .toBeGreaterThan(2500);
  });

  it('mirrors the HID keys, wheel and motion of the mouse live', { timeout: 180_000 }, async () => {
    const { page, client } = await openMain(rig, {}, {}, (running) =>
      running.invoke('patch_config', { patch: { debug_mode: true } }),
    );
    const headline = liveHeadline(page);
    await expect.poll(() => headline.textContent()).toBe('全部松开');

    const chip = (label: string) => hardwareChip(page, label);
    // Holds are measured from the event's arrival in the page to the redraw that ends them: a
    // loaded machine can only make that longer.
    const inputs = await recordEvents(page, 'kestrival:mouse-input');
    const arrival = async (matches: (e: Record<string, unknown>) => boolean, last = false) => {
      const found = (await inputs.timed()).filter((entry) =>
        matches(entry.payload as Record<string, unknown>),
      );
      return (last ? found.at(-1) : found[0])!.t;
    };
    const sw4Chip = hardwareChipSelector(5);
    const sw4 = await watch(page, 'sw4', sw4Chip, 'class');
    expect(await page.locator(sw4Chip).textContent()).toContain('SW4');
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
    const head = await watch(page, 'headline', liveHeadlineSelector, 'text');
    // The release ends the wait above; on a loaded machine the reboot's disconnection may be
    // drawn only after it, before the first turn.
    const beforeTheTurns = (drawn: string[], at: number) =>
      !drawn.slice(0, at).includes('拨环向上滚动');
    const headlines = async () =>
      dedupe(
        (await head())
          .map((e) => e.v)
          .filter((v, at, drawn) => v !== '等待连接鼠标' || !beforeTheTurns(drawn, at)),
      );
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
    const dot = await watch(page, 'dot', drawn.pointer, 'count');
    const point = await watch(page, 'point', drawn.pointer, 'point');
    // Where the dot was drawn, in order (a slow machine may hide it between two moves).
    const points = async () => dedupe((await point()).map((e) => e.v).filter((v) => v !== ''));
    expect(await client.simControl('move 125 -125')).toBe('ok');
    await expect.poll(points).toEqual(['154.5 104.5']);
    // Far past the edge it stops there, so the way back starts from the edge.
    expect(await client.simControl('move 5000 -5000')).toBe('ok');
    await expect.poll(points).toEqual(['154.5 104.5', '167.5 91.5']);
    expect(await client.simControl('move -125 125')).toBe('ok');
    await expect.poll(points).toEqual(['154.5 104.5', '167.5 91.5', '154.5 104.5']);
    await expect.poll(() => page.locator(drawn.pointer).count()).toBe(0);
    const moved = await arrival((e) => e.kind === 'motion', true);
    const hidden = (await dot()).at(-1)!;
    expect([hidden.v, hidden.t - moved >= 1400]).toEqual(['0', true]);
  });
});

describe('the frame loop of the live stage', () => {
  it('runs while a key of the mouse is held, stops when still and while the page is hidden', async () => {
    const { page, client } = await openMain(rig, {}, {}, async (running, s) => {
      await running.invoke('patch_config', { patch: { debug_mode: true } });
      await countAnimationFrames(s.page);
    });
    const frames = () => animationFrames(page);
    // Settled: no frame is asked for, so the loop runs again only when something wakes it.
    const settled = () => settledFrames(page);
    const setHidden = (hidden: boolean) => setPageHidden(page, hidden);
    await expect.poll(() => page.locator(drawn.stage).count()).toBe(1);
    const idle = await settled();

    expect(await client.simControl('button middle down')).toBe('ok');
    await expect.poll(() => liveHeadline(page).textContent()).toBe('中键按住');
    await expect.poll(frames).toBeGreaterThan(idle + 5);
    await setHidden(true);
    const hidden = await settled();
    await setHidden(false);
    await expect.poll(frames).toBeGreaterThan(hidden + 5);
    expect(await client.simControl('button middle up')).toBe('ok');
    await settled();
    expect(await liveHeadline(page).textContent()).toBe('全部松开');
  });
});

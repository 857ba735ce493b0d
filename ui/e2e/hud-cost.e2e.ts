// What the HUD costs while a recording runs against while it is idle, measured by the browser's
// performance counters over 4 s each. The figures are reported, not asserted (the machine may be
// loaded); asserted is only that the running waveform does not lay the page out frame by frame.
import { describe, expect, it } from 'vitest';
import { openSession } from './browser';
import { hudState } from './fixtures';
import { measure, pageStretch, performanceCounters, pushRecording } from './hudCost';
import { injectBridge, pushEvent } from './scriptedBridge';
import { drawn, hudTimer } from './parts';
import { staticRig } from './rig';

const rig = staticRig();

const EVENTS = 100;
const EVERY_MS = 40;

describe('the HUD page cost', () => {
  it('a 4 s recording lays the page out only for the timer, not per frame; recording and idle cost reported', async () => {
    rig.session = await openSession({ width: 172, height: 52 });
    const idle = hudState({ phase: 'idle', seconds: 0, waveform: [] });
    await injectBridge(rig.session.page, { get_hud_view: [idle, 'dark'] }, 'hud');
    const { page } = rig.session;
    await page.goto(`${rig.server.origin}/index.html#/hud`);
    await expect.poll(() => page.locator(`${drawn.capsule}.phase-idle`).count()).toBe(1);
    const cdp = await performanceCounters(page);

    const quiet = await measure(cdp, () => pageStretch(page, EVENTS * EVERY_MS));
    // The recording has begun (its capsule drawn once) before the measured stretch.
    const base = hudState({ waveform: [] });
    await pushEvent(page, 'kestrival:hud', { ...base, seconds: 0 });
    await expect
      .poll(() => page.locator(`${drawn.capsule}.phase-recording ${drawn.bars}`).count())
      .toBe(32);
    // The capsule's own change into recording (its border and light slit) is over, too.
    await page.evaluate(() =>
      Promise.all(
        document
          .getAnimations()
          .filter((a) => a.effect?.getTiming().iterations !== Infinity)
          .map((a) => a.finished),
      ),
    );
    const running = await measure(cdp, () => pushRecording(page, base, EVENTS, EVERY_MS));
    await expect
      .poll(() => hudTimer(page).textContent())
      .toBe(`${((EVENTS * EVERY_MS) / 1000).toFixed(1)}s`);
    await pushEvent(page, 'kestrival:hud', idle);

    console.info(
      `HUD cost over ${running.seconds.toFixed(1)} s: recording ${(running.coreShare * 100).toFixed(2)} % of a core ` +
        `(${running.layouts} layouts, ${running.styleRecalcs} style passes), idle ${(quiet.coreShare * 100).toFixed(2)} % ` +
        `(${quiet.layouts} layouts), ratio ${(running.coreShare / Math.max(quiet.coreShare, 1e-6)).toFixed(1)}`,
    );
    // The timer's text changes ten times a second; nothing else may lay the page out.
    const timerChanges = Math.round(running.seconds * 10);
    expect(running.layouts).toBeLessThanOrEqual(timerChanges + 5);
  });
});

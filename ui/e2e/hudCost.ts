// The HUD page's cost over a stretch of time, from the browser's own performance counters: the
// page's task time (as a share of the wall time, i.e. of one core), its layouts and style passes.
import type { CDPSession, Page } from 'playwright-core';

export interface CostWindow {
  /** Task time over wall time: 0.05 is 5 % of one core. */
  coreShare: number;
  layouts: number;
  styleRecalcs: number;
  seconds: number;
}

type Metrics = Record<string, number>;

async function read(cdp: CDPSession): Promise<Metrics> {
  const { metrics } = await cdp.send('Performance.getMetrics');
  return Object.fromEntries(metrics.map((m) => [m.name, m.value]));
}

/** Runs `during` (which resolves when its stretch is over) between two readings of the counters. */
export async function measure(
  cdp: CDPSession,
  during: () => Promise<unknown>,
): Promise<CostWindow> {
  const before = await read(cdp);
  await during();
  const after = await read(cdp);
  const seconds = after.Timestamp - before.Timestamp;
  return {
    coreShare: (after.TaskDuration - before.TaskDuration) / seconds,
    layouts: after.LayoutCount - before.LayoutCount,
    styleRecalcs: after.RecalcStyleCount - before.RecalcStyleCount,
    seconds,
  };
}

export async function performanceCounters(page: Page): Promise<CDPSession> {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  return cdp;
}

/**
 * Inside the page, pushes `count` HUD events of a recording `everyMs` apart, as the engine sends
 * them (every fourth 10 ms frame: four new levels each time, the seconds running on); resolves
 * when the last one was pushed.
 */
export function pushRecording(
  page: Page,
  base: Record<string, unknown>,
  count: number,
  everyMs: number,
): Promise<void> {
  return page.evaluate(
    ({ state, n, ms }) =>
      new Promise<void>((done) => {
        const push = (
          window as unknown as { __bridgeControl: { push(e: string, p: unknown): void } }
        ).__bridgeControl.push;
        const levels = new Array<number>(48).fill(0);
        let sent = 0;
        const timer = setInterval(() => {
          sent += 1;
          for (let k = 0; k < 4; k += 1) {
            levels.shift();
            levels.push(0.5 + 0.45 * Math.sin((sent * 4 + k) * 0.7));
          }
          push('kestrival:hud', {
            ...state,
            phase: 'recording',
            seconds: (sent * ms) / 1000,
            waveform: [...levels],
          });
          if (sent >= n) {
            clearInterval(timer);
            done();
          }
        }, ms);
      }),
    { state: base, n: count, ms: everyMs },
  );
}

/** Resolves inside the page after `ms`: the stretch over which an idle page is measured. */
export function pageStretch(page: Page, ms: number): Promise<void> {
  return page.evaluate((wait) => new Promise<void>((done) => setTimeout(done, wait)), ms);
}

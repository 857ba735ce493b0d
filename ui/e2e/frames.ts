// The page's animation frames, counted, its animations and queued work waited for, and the
// visibility the operating system would give it (headless Chromium never hides a page of its own).
import { expect } from 'vitest';
import type { Page } from 'playwright-core';

/**
 * Counts every requestAnimationFrame call of the page from its first script on, and
 * keeps the frames asked for that have neither run nor been cancelled yet.
 */
export async function countAnimationFrames(page: Page): Promise<void> {
  await page.addInitScript(() => {
    const counter = { frames: 0, pending: new Set<number>() };
    Object.defineProperty(window, '__frames', { value: counter });
    const request = window.requestAnimationFrame.bind(window);
    const cancel = window.cancelAnimationFrame.bind(window);
    window.requestAnimationFrame = (callback) => {
      counter.frames += 1;
      const id = request((time) => {
        counter.pending.delete(id);
        callback(time);
      });
      counter.pending.add(id);
      return id;
    };
    window.cancelAnimationFrame = (id) => {
      counter.pending.delete(id);
      cancel(id);
    };
  });
}

type Frames = { frames: number; pending: Set<number> };

export function animationFrames(page: Page): Promise<number> {
  return page.evaluate(() => (window as unknown as { __frames: Frames }).__frames.frames);
}

/**
 * Waits until the page has no frame asked for: a frame loop that asks for its next frame from
 * each frame has stopped then. Resolves with the count of frames asked for so far.
 */
export async function settledFrames(page: Page): Promise<number> {
  await expect
    .poll(() =>
      page.evaluate(() => (window as unknown as { __frames: Frames }).__frames.pending.size),
    )
    .toBe(0);
  return animationFrames(page);
}

export function setPageHidden(page: Page, hidden: boolean): Promise<void> {
  return page.evaluate((h) => {
    Object.defineProperty(document, 'visibilityState', {
      configurable: true,
      get: () => (h ? 'hidden' : 'visible'),
    });
    document.dispatchEvent(new Event('visibilitychange'));
  }, hidden);
}

/** Past the page's entrance transitions (not the endless ones, such as a status pulse). */
export const entered = (page: Page) =>
  page.evaluate(() =>
    Promise.all(
      document
        .getAnimations()
        .filter((a) => a.effect?.getComputedTiming().endTime !== Infinity)
        .map((a) => a.finished.catch(() => null)),
    ),
  );

/**
 * Resolves once the page has run the tasks queued before the call, such as the render a timer
 * fired by the page's clock asked for: two rounds of posted messages, the way React's scheduler
 * queues its work.
 */
export function queuedTasksRun(page: Page): Promise<void> {
  return page.evaluate(
    () =>
      new Promise<void>((done) => {
        const channel = new MessageChannel();
        let rounds = 2;
        channel.port1.onmessage = () => (--rounds === 0 ? done() : channel.port2.postMessage(null));
        channel.port2.postMessage(null);
      }),
  );
}

/**
 * Every value the field with this placeholder shows from now on, frame by frame, repeats dropped:
 * what a person could have seen in it.
 */
export async function recordFieldValues(
  page: Page,
  placeholder: string,
): Promise<() => Promise<string[]>> {
  await page.evaluate((wanted) => {
    const seen: string[] = [];
    (window as unknown as Record<string, string[]>).__fieldValues = seen;
    const look = () => {
      const field = [...document.querySelectorAll('input')].find(
        (input) => input.placeholder === wanted,
      );
      const value = field?.value ?? '';
      if (seen.at(-1) !== value) seen.push(value);
      requestAnimationFrame(look);
    };
    look();
  }, placeholder);
  return () => page.evaluate(() => (window as unknown as Record<string, string[]>).__fieldValues);
}

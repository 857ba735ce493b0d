// The page's animation frames, counted, and the visibility the operating system would give it
// (headless Chromium never hides a page of its own).
import { expect } from 'vitest';
import type { BrowserContext, Page } from 'playwright-core';

/** Counts every requestAnimationFrame call of the context's pages from their first script on. */
export async function countAnimationFrames(context: BrowserContext): Promise<void> {
  await context.addInitScript(() => {
    const counter = { frames: 0 };
    Object.defineProperty(window, '__frames', { value: counter });
    const original = window.requestAnimationFrame.bind(window);
    window.requestAnimationFrame = (callback) => {
      counter.frames += 1;
      return original(callback);
    };
  });
}

export function animationFrames(page: Page): Promise<number> {
  return page.evaluate(() => (window as unknown as { __frames: { frames: number } }).__frames.frames);
}

/** Waits until no frame was requested for one poll interval; resolves with the count then. */
export async function settledFrames(page: Page): Promise<number> {
  let last = -1;
  await expect
    .poll(
      async () => {
        const now = await animationFrames(page);
        const still = now === last;
        last = now;
        return still;
      },
      { interval: 400 },
    )
    .toBe(true);
  return last;
}

export function setPageHidden(page: Page, hidden: boolean): Promise<void> {
  return page.evaluate((h) => {
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (h ? 'hidden' : 'visible') });
    document.dispatchEvent(new Event('visibilitychange'));
  }, hidden);
}

// The main window's notices as the page showed them. An ok notice stays 3.2 s: on a loaded
// machine a test's polls can miss one that came and went between two of them, so the page itself
// notes every new notice the moment it is drawn.
import type { Page } from 'playwright-core';

declare global {
  interface Window {
    __takeToast?: () => string[];
  }
}

/** From the page's first script on, notes each new notice of the toast strip. */
export async function recordToasts(page: Page): Promise<void> {
  await page.addInitScript(() => {
    const onScreen = () =>
      [...document.querySelectorAll('.toast-strip .toast-text')].map((el) => el.textContent ?? '');
    let drawn = '[]';
    let newest: string[] | undefined;
    new MutationObserver(() => {
      const texts = onScreen();
      const key = JSON.stringify(texts);
      if (key !== drawn && texts.length > 0) newest = texts;
      drawn = key;
    }).observe(document, { subtree: true, childList: true, characterData: true });
    window.__takeToast = () => {
      const taken = newest ?? onScreen();
      newest = undefined;
      return taken;
    };
  });
}

/**
 * The texts of the newest notice drawn since the last call, else of the notices on screen now
 * ([] when none): a poll for a notice sees it even after it has gone.
 */
export const shownToast = (page: Page): Promise<string[]> =>
  page.evaluate(() => window.__takeToast!());

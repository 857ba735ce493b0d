// The main window's notices as the page showed them. An ok notice stays 3.2 s: on a loaded
// machine a test's polls can miss one that came and went between two of them, so the page itself
// notes every new notice the moment it is drawn.
import type { Page } from 'playwright-core';

declare global {
  interface Window {
    __takeToast?: () => string[];
  }
}

// A notice is a status, or an alert when it warns, named 提示 either way.
export const NOTICE = '[role="status"][aria-label="提示"], [role="alert"][aria-label="提示"]';

/** The notices on screen now. */
export const notices = (page: Page) =>
  page.getByRole('status', { name: '提示' }).or(page.getByRole('alert', { name: '提示' }));

/** The notices on screen now that warn. */
export const warnings = (page: Page) => page.getByRole('alert', { name: '提示' });

/** The texts of the notices on screen now. */
export const noticeTexts = (page: Page) => notices(page).allTextContents();

/** From the page's first script on, notes each new notice of the toast strip. */
export async function recordToasts(page: Page): Promise<void> {
  await page.addInitScript((notice) => {
    const onScreen = () => [...document.querySelectorAll(notice)].map((el) => el.textContent ?? '');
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
  }, NOTICE);
}

/**
 * The texts of the newest notice drawn since the last call, else of the notices on screen now
 * ([] when none): a poll for a notice sees it even after it has gone.
 */
export const shownToast = (page: Page): Promise<string[]> =>
  page.evaluate(() => window.__takeToast!());

// Debian's Chromium driven by playwright-core: one browser per test file, started on first use
// and closed after the file's last test (see setup.ts), and a fresh context for every session,
// so that no cookie, storage or cache crosses from one test to the next.
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';

export const chromiumPath = process.env.KESTRIVAL_CHROMIUM ?? '/usr/bin/chromium';

const chromiumArgs = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

export interface Session {
  context: BrowserContext;
  page: Page;
  close(): Promise<void>;
}

export function cspViolations(page: Page): Promise<string[]> {
  return page.evaluate(() => (window as unknown as { __cspViolations: string[] }).__cspViolations);
}

export interface SessionOptions {
  width?: number;
  height?: number;
  colorScheme?: 'light' | 'dark';
  reducedMotion?: 'reduce' | 'no-preference';
}

let browser: Promise<Browser> | undefined;

async function sharedBrowser(): Promise<Browser> {
  // A browser that failed to start or went away is replaced rather than failing every later test.
  const running = await browser?.catch(() => undefined);
  if (running?.isConnected()) return running;
  browser = chromium.launch({ executablePath: chromiumPath, args: chromiumArgs, headless: true });
  return browser;
}

/** Closes this file's browser, if one was started. */
export async function closeBrowser(): Promise<void> {
  const started = browser;
  browser = undefined;
  await (await started?.catch(() => undefined))?.close();
}

export async function openSession(options: SessionOptions = {}): Promise<Session> {
  const context = await (
    await sharedBrowser()
  ).newContext({
    viewport: { width: options.width ?? 1100, height: options.height ?? 720 },
    deviceScaleFactor: 2,
    colorScheme: options.colorScheme ?? 'dark',
    reducedMotion: options.reducedMotion ?? 'no-preference',
    locale: 'zh-CN',
  });
  // Every content-security-policy violation of the page, for the tests to check.
  await context.addInitScript(() => {
    const seen: string[] = [];
    Object.defineProperty(window, '__cspViolations', { value: seen });
    document.addEventListener('securitypolicyviolation', (event) =>
      seen.push(`${event.violatedDirective} ${event.blockedURI}`),
    );
  });
  const page = await context.newPage();
  return {
    context,
    page,
    async close() {
      await context.close();
    },
  };
}

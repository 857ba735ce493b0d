// Debian's Chromium driven by playwright-core: one browser per test file, started on first use
// and closed after the file's last test (see setup.ts). It is Chromium's headless shell, the same
// engine without the desktop browser around it: there every page is a window of its own, whose
// address bar loads its pop-up pages in renderers of their own, and a page costs more than twice
// as much CPU. The file's sessions share one browser context, each in a page of its own, since a
// page costs a third of a fresh context. A closed session takes what it could leave for the next
// one with it: its pages, the local and session storage of their origins, cookies and granted
// permissions; a fake clock (`page.clock`, which belongs to the context and cannot be taken back)
// goes with its context, and the next session gets a new one. Scripts a test adds before the page
// loads go on its page (`page.addInitScript`), never on the shared context.
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';

export const chromiumPath =
  process.env.KESTRIVAL_CHROMIUM ?? '/usr/lib/chromium/chromium-headless-shell';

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
let context: Promise<BrowserContext> | undefined;
/** The contexts whose clock a test has faked. */
const fakedClocks = new WeakSet<BrowserContext>();

async function sharedBrowser(): Promise<Browser> {
  // A browser that failed to start or went away is replaced rather than failing every later test.
  const running = await browser?.catch(() => undefined);
  if (running?.isConnected()) return running;
  browser = chromium.launch({ executablePath: chromiumPath, args: chromiumArgs, headless: true });
  return browser;
}

async function sharedContext(): Promise<BrowserContext> {
  const open = await context?.catch(() => undefined);
  if (open?.browser()?.isConnected()) return open;
  context = newContext(await sharedBrowser());
  return context;
}

async function newContext(owner: Browser): Promise<BrowserContext> {
  const created = await owner.newContext({ deviceScaleFactor: 2, locale: 'zh-CN' });
  const clock = created.clock as unknown as Record<string, (...args: unknown[]) => Promise<void>>;
  for (const name of ['install', 'pauseAt', 'setFixedTime', 'setSystemTime']) {
    const fake = clock[name].bind(clock);
    clock[name] = (...args) => {
      fakedClocks.add(created);
      return fake(...args);
    };
  }
  // Every content-security-policy violation of the page, for the tests to check.
  await created.addInitScript(() => {
    const seen: string[] = [];
    Object.defineProperty(window, '__cspViolations', { value: seen });
    document.addEventListener('securitypolicyviolation', (event) =>
      seen.push(`${event.violatedDirective} ${event.blockedURI}`),
    );
  });
  return created;
}

/** Closes this file's browser, if one was started. */
export async function closeBrowser(): Promise<void> {
  const started = browser;
  browser = undefined;
  context = undefined;
  await (await started?.catch(() => undefined))?.close();
}

/** Empties what a page's origin keeps in the browser, then closes the page. */
async function discard(page: Page): Promise<void> {
  await page
    .evaluate(() => {
      localStorage.clear();
      sessionStorage.clear();
    })
    .catch(() => undefined);
  await page.close();
}

export async function openSession(options: SessionOptions = {}): Promise<Session> {
  const shared = await sharedContext();
  const page = await shared.newPage();
  await page.setViewportSize({ width: options.width ?? 1100, height: options.height ?? 720 });
  await page.emulateMedia({
    colorScheme: options.colorScheme ?? 'dark',
    reducedMotion: options.reducedMotion ?? 'no-preference',
  });
  return {
    context: shared,
    page,
    async close() {
      if (fakedClocks.has(shared)) {
        context = undefined;
        await shared.close();
        return;
      }
      for (const open of shared.pages()) await discard(open);
      await shared.clearCookies();
      await shared.clearPermissions();
    },
  };
}

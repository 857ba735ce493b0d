// Debian's Chromium driven by playwright-core: one browser per test file, started on first use
// and closed after the file's last test (see setup.ts). It is Chromium's headless shell, the same
// engine without the desktop browser around it: there every page is a window of its own, whose
// address bar loads its pop-up pages in renderers of their own, and a page costs more than twice
// as much CPU. The file's sessions share one browser context and one page in it: a fresh context
// costs three times a page, and a new page starts a renderer of its own where the shared one keeps
// its renderer from test to test. A closed session takes what it could leave for the next one with
// it: the pages it opened besides the shared one, the local and session storage of their origins,
// cookies and granted permissions, the shared page's routes, event listeners and scripts added
// before a load, and its document (the page goes back to about:blank, its pointer off the page). A fake clock (`page.clock`, which belongs to the context
// and cannot be taken back) goes with its context, and the next session gets a new one. Scripts a
// test adds before the page loads go on its page (`page.addInitScript`), never on the shared
// context.
import {
  chromium,
  type Browser,
  type BrowserContext,
  type Disposable,
  type Page,
} from 'playwright-core';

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
/** The shared context's page, between two sessions back on about:blank. */
let shared: Page | undefined;
/** What tests added to the shared page that a reload would keep: its init scripts. */
const added: Disposable[] = [];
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
  shared = undefined;
  added.length = 0;
  await (await started?.catch(() => undefined))?.close();
}

/** Empties what a page's origin keeps in the browser. */
async function clearStorage(page: Page): Promise<void> {
  await page
    .evaluate(() => {
      localStorage.clear();
      sessionStorage.clear();
    })
    .catch(() => undefined);
}

// Events a test may listen to on a page; the page's own machinery listens on other channels.
const testEvents = [
  'request',
  'response',
  'requestfinished',
  'requestfailed',
  'console',
  'pageerror',
  'dialog',
  'popup',
] as const;

/** The context's page for a new session: the one the last session left, or a new one. */
async function sessionPage(owner: BrowserContext): Promise<Page> {
  if (shared && !shared.isClosed() && shared.context() === owner) return shared;
  added.length = 0;
  const page = await owner.newPage();
  const addInitScript = page.addInitScript.bind(page) as (
    ...args: unknown[]
  ) => Promise<Disposable>;
  page.addInitScript = (async (...args: unknown[]) => {
    const script = await addInitScript(...args);
    added.push(script);
    return script;
  }) as Page['addInitScript'];
  shared = page;
  return page;
}

/** Takes back what a session left on the shared page; false when the page is gone. */
async function reset(page: Page): Promise<boolean> {
  try {
    for (const name of testEvents) page.removeAllListeners(name);
    await page.unrouteAll({ behavior: 'ignoreErrors' });
    for (const script of added.splice(0)) await script.dispose();
    await clearStorage(page);
    await page.goto('about:blank');
    // Off the page, as on a new one: the next document gets no hover from where this one ended.
    await page.mouse.move(-1, -1);
    return true;
  } catch {
    return false;
  }
}

export async function openSession(options: SessionOptions = {}): Promise<Session> {
  const owner = await sharedContext();
  const page = await sessionPage(owner);
  await page.setViewportSize({ width: options.width ?? 1100, height: options.height ?? 720 });
  await page.emulateMedia({
    colorScheme: options.colorScheme ?? 'dark',
    reducedMotion: options.reducedMotion ?? 'no-preference',
  });
  let closed = false;
  return {
    context: owner,
    page,
    async close() {
      if (closed) return;
      closed = true;
      if (fakedClocks.has(owner)) {
        context = undefined;
        shared = undefined;
        await owner.close();
        return;
      }
      for (const open of owner.pages()) {
        if (open === shared) continue;
        await clearStorage(open);
        await open.close();
      }
      if (shared && !(await reset(shared))) {
        await shared.close().catch(() => undefined);
        shared = undefined;
      }
      await owner.clearCookies();
      await owner.clearPermissions();
    },
  };
}

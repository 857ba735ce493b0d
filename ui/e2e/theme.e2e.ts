import { describe, expect, it } from 'vitest';
import { openSession, type Session, type SessionOptions } from './browser';
import { hudState, snapshot } from './fixtures';
import { injectBridge, pushEvent } from './scriptedBridge';
import { staticRig } from './rig';
import { shot } from './shots';

const rig = staticRig();

async function open(
  path: string,
  options: SessionOptions,
  answers?: Record<string, unknown>,
  label = 'main',
) {
  rig.session = await openSession(options);
  if (answers) await injectBridge(rig.session.page, answers, label);
  await rig.session.page.goto(`${rig.server.origin}${path}`);
  return rig.session.page;
}

type Page = Session['page'];

const theme = (page: Page) => page.evaluate(() => document.documentElement.dataset.theme);
const style = (page: Page, selector: string, property: string) =>
  page
    .locator(selector)
    .first()
    .evaluate((el, name) => getComputedStyle(el).getPropertyValue(name), property);
const iconHref = (page: Page) =>
  page.evaluate(() => document.querySelector('link[rel="icon"]')?.getAttribute('href'));

const palettes = {
  dark: {
    canvas: 'rgb(14, 14, 15)',
    text: 'rgb(242, 242, 244)',
    hudBg: 'rgba(20, 20, 22, 0.95)',
    emblem: '#00FF93',
  },
  light: {
    canvas: 'rgb(244, 244, 242)',
    text: 'rgb(28, 28, 30)',
    hudBg: 'rgba(255, 255, 255, 0.96)',
    emblem: '#00A85D',
  },
} as const;

describe('themes of the main window', () => {
  it('follows the system live while the mode is "system"', async () => {
    const page = await open('/index.html', { colorScheme: 'dark' });
    await expect.poll(() => theme(page)).toBe('dark');
    expect(await style(page, 'body', 'background-color')).toBe(palettes.dark.canvas);
    expect(await style(page, 'body', 'color')).toBe(palettes.dark.text);
    expect(await style(page, 'html', 'color-scheme')).toBe('dark');
    const darkIcon = await iconHref(page);
    await shot(page, 'main-system-dark');

    await page.emulateMedia({ colorScheme: 'light' });
    await expect.poll(() => theme(page)).toBe('light');
    expect(await style(page, 'body', 'background-color')).toBe(palettes.light.canvas);
    expect(await style(page, 'html', '--accent')).toBe('#007748');
    expect(await iconHref(page)).not.toBe(darkIcon);
    await shot(page, 'main-system-light');
  });

  it.each([
    ['light', 'dark'],
    ['dark', 'light'],
  ] as const)('the setting "%s" wins over a %s system', async (mode, system) => {
    const page = await open(
      '/index.html',
      { colorScheme: system },
      { get_snapshot: snapshot({ theme_mode: mode }) },
    );
    await expect.poll(() => theme(page)).toBe(mode);
    expect(await style(page, 'body', 'background-color')).toBe(palettes[mode].canvas);
    await page.emulateMedia({ colorScheme: mode });
    await page.emulateMedia({ colorScheme: system });
    expect(await theme(page)).toBe(mode);
    await expect.poll(() => page.getByText('智能语音鼠标').count()).toBe(1);
    await shot(page, `main-${mode}`);
  });

  it('a light system never sees the dark palette while the window starts', async () => {
    rig.session = await openSession({ colorScheme: 'light' });
    const { page } = rig.session;
    // What the window paints before its scripts have run: the style sheet alone.
    await page.route('**/*.js', (route) => route.abort());
    await page.goto(`${rig.server.origin}/index.html`);
    expect(await style(page, 'body', 'background-color')).toBe(palettes.light.canvas);
    await page.unroute('**/*.js');

    // The start-up screen stays up: the snapshot is never answered. Each time the page's content
    // changes, the theme and canvas it is drawn in are recorded before anything can paint.
    await injectBridge(page, { get_snapshot: snapshot() });
    await page.addInitScript(() => {
      (window as unknown as { __bridgeControl: { hold(c: string): void } }).__bridgeControl.hold(
        'get_snapshot',
      );
      const seen: string[] = [];
      Object.defineProperty(window, '__drawnThemes', { value: seen });
      new MutationObserver(() => {
        if (!document.body?.textContent?.includes('正在启动…')) return;
        const canvas = getComputedStyle(document.body).backgroundColor;
        seen.push(`${document.documentElement.dataset.theme ?? 'none'} ${canvas}`);
      }).observe(document, { childList: true, subtree: true, characterData: true });
    });
    await page.goto(`${rig.server.origin}/index.html`);
    await expect.poll(() => page.getByText('正在启动…').count()).toBe(1);
    const drawn = await page.evaluate(
      () => (window as unknown as { __drawnThemes: string[] }).__drawnThemes,
    );
    expect(drawn.length).toBeGreaterThan(0);
    expect(new Set(drawn)).toEqual(new Set([`light ${palettes.light.canvas}`]));
    await shot(page, 'main-start-light');
  });

  it('narrow window: the 920 px rules are in force', async () => {
    // The engineering frame keeps the fixed sidebar width; the user frame scales its own.
    const debug = { get_snapshot: snapshot({ debug_mode: true }) };
    const wide = await open('/index.html', { width: 1100 }, debug);
    await expect.poll(() => wide.locator('.app-shell').count()).toBe(1);
    expect((await style(wide, '.app-shell', 'grid-template-columns')).split(' ')[0]).toBe('204px');
    await rig.session!.close();
    const narrow = await open('/index.html', { width: 840 }, debug);
    await expect.poll(() => narrow.locator('.app-shell').count()).toBe(1);
    expect((await style(narrow, '.app-shell', 'grid-template-columns')).split(' ')[0]).toBe(
      '188px',
    );
    expect(await style(narrow, '.main-scroll-layer', 'padding-left')).toBe('20px');
    await shot(narrow, 'main-narrow');
  });
});

describe('themes of the HUD', () => {
  it('switches palette and role colours on a system change and on theme events', async () => {
    const page = await open(
      '/index.html#/hud',
      { width: 172, height: 52, colorScheme: 'dark' },
      {
        get_hud_view: [hudState(), 'system'],
      },
      'hud',
    );
    await expect.poll(() => theme(page)).toBe('dark');
    expect(await style(page, '.hud-capsule', 'background-color')).toBe(palettes.dark.hudBg);
    expect(await page.locator('.hud-emblem svg').getAttribute('stroke')).toBe(palettes.dark.emblem);
    await shot(page, 'hud-system-dark');

    await page.emulateMedia({ colorScheme: 'light' });
    await expect.poll(() => theme(page)).toBe('light');
    expect(await style(page, '.hud-capsule', 'background-color')).toBe(palettes.light.hudBg);
    await expect
      .poll(() => page.locator('.hud-emblem svg').getAttribute('stroke'))
      .toBe(palettes.light.emblem);
    await shot(page, 'hud-system-light');

    await pushEvent(page, 'kestrival:theme', 'dark');
    await expect.poll(() => theme(page)).toBe('dark');
    await page.emulateMedia({ colorScheme: 'dark' });
    await page.emulateMedia({ colorScheme: 'light' });
    expect(await theme(page)).toBe('dark');
    expect(await style(page, '.hud-capsule', 'background-color')).toBe(palettes.dark.hudBg);

    await pushEvent(page, 'kestrival:theme', 'light');
    await expect.poll(() => theme(page)).toBe('light');
    await expect
      .poll(() => page.locator('.hud-emblem svg').getAttribute('stroke'))
      .toBe(palettes.light.emblem);
    await shot(page, 'hud-light');
  });
});

describe('reduced motion', () => {
  it.each([
    ['no-preference', '1.4s', 'infinite', '1.2s'],
    ['reduce', '1e-05s', '1', '1e-05s'],
  ] as const)(
    'with %s the breathing and the shimmer run %s',
    async (reducedMotion, breathe, count, shimmer) => {
      const page = await open(
        '/index.html#/hud',
        { width: 172, height: 52, reducedMotion },
        {
          get_hud_view: [hudState(), 'dark'],
        },
        'hud',
      );
      await expect.poll(() => page.locator('.hud-o-breathe').count()).toBe(1);
      expect(await style(page, '.hud-o-breathe', 'animation-duration')).toBe(breathe);
      expect(await style(page, '.hud-o-breathe', 'animation-iteration-count')).toBe(count);
      expect(await style(page, '.hud-capsule', 'transition-duration')).toBe(
        reducedMotion === 'reduce' ? '1e-05s' : '0.18s',
      );
      await pushEvent(page, 'kestrival:hud', hudState({ phase: 'transcribing' }));
      await expect.poll(() => page.locator('.hud-shimmer-bar').count()).toBe(1);
      expect(await style(page, '.hud-shimmer-bar', 'animation-duration')).toBe(shimmer);
      await shot(page, `hud-motion-${reducedMotion}`);
    },
  );
});

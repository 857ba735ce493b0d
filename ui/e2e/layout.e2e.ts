// Narrow windows: which rules are in force at which width, header buttons that keep their labels
// whole, text that wraps within its box, the engineering overview's drawing beside (not under) the
// text; and the style rules of the user overview, macro steps and motion.
import { describe, expect, it } from 'vitest';
import { openSession } from './browser';
import { hudState } from './fixtures';
import { box, goTo, openMainAt, type Page, type PageName } from './layoutPages';
import { injectBridge, pushEvent } from './scriptedBridge';
import { staticRig } from './rig';

const rig = staticRig();

async function open(
  view: Parameters<typeof openMainAt>[1],
  options?: Parameters<typeof openMainAt>[2],
) {
  rig.session = await openMainAt(rig.server.origin, view, options);
  return rig.session.page;
}

const style = (page: Page, selector: string, property: string) =>
  page
    .locator(selector)
    .first()
    .evaluate((el, name) => getComputedStyle(el).getPropertyValue(name).trim(), property);
/** A colour token as an element painted with it shows it. */
const tokenColour = (page: Page, selector: string, token: string) =>
  page
    .locator(selector)
    .first()
    .evaluate((el, name) => {
      const probe = document.createElement('span');
      probe.style.color = `var(${name})`;
      el.append(probe);
      const colour = getComputedStyle(probe).color;
      probe.remove();
      return colour;
    }, token);
const tracks = async (page: Page, selector: string) =>
  (await style(page, selector, 'grid-template-columns')).split(' ').length;

describe('narrow windows', () => {
  it.each([900, 840])('at %i px the rules for windows up to 920 px are in force', async (width) => {
    const page = await open({ width, height: 700, theme: 'dark', debug: true });
    expect((await box(page, '.sidebar')).width).toBe(188);
    expect(await tracks(page, '.readiness-cards')).toBe(1);
    expect(await style(page, '.debug-metrics', 'column-gap')).toBe('18px');

    await goTo(page, 'settings-voice');
    const grid = await box(page, '.settings-tab-body .form-grid-2');
    expect(await tracks(page, '.settings-tab-body .form-grid-2')).toBe(1);
    // Every field, the spanning ones too, takes the whole single column.
    const fields = await page
      .locator('.settings-tab-body .form-grid-2 > .field')
      .evaluateAll((els) => els.map((el) => el.getBoundingClientRect().width));
    expect(fields.length).toBeGreaterThan(1);
    for (const w of fields) expect(Math.abs(w - grid.width)).toBeLessThan(1);

    await goTo(page, 'settings-device');
    expect(await tracks(page, '.ota-stepper')).toBe(2);
    await goTo(page, 'diagnostics');
    expect(await tracks(page, '.diag-tiles')).toBe(2);
    expect(await tracks(page, '.diag-columns')).toBe(1);
  });

  it('page-header buttons keep their labels on one line at 900 px and stay in the window', async () => {
    const page = await open({ width: 1280, height: 800, theme: 'dark', debug: true });
    const headerButtons = (p: Page) =>
      p.locator('.page-header button').evaluateAll((els) =>
        els.map((el) => ({
          label: el.textContent,
          height: el.getBoundingClientRect().height,
          right: el.getBoundingClientRect().right,
        })),
      );
    const measured: Partial<Record<PageName, { label: string | null; height: number }[]>> = {};
    const withHeaders: PageName[] = ['macros', 'history', 'logs', 'diagnostics'];
    for (const name of withHeaders) {
      await goTo(page, name);
      measured[name] = await headerButtons(page);
      expect(measured[name]!.length).toBeGreaterThan(1);
    }
    await page.setViewportSize({ width: 900, height: 600 });
    for (const name of withHeaders) {
      await goTo(page, name);
      const narrow = await headerButtons(page);
      // One line each: the height the button has where nothing is tight.
      expect(narrow.map((b) => [b.label, b.height])).toEqual(
        measured[name]!.map((b) => [b.label, b.height]),
      );
      for (const b of narrow) expect(b.right).toBeLessThanOrEqual(900);
    }
  });

  it.each([
    [900, 600],
    [1280, 800],
  ])(
    'at %i × %i the exit-debug button shows its label and, under it, its shortcut, each whole on one line',
    async (width, height) => {
      const page = await open({ width, height, theme: 'dark', debug: true });
      const exit = page.getByRole('button', { name: /退出调试模式/ });
      const parts = await exit.evaluate((button) => {
        // A text wrapped in its box has one client rect per line.
        const lines = (el: Element) => {
          const range = document.createRange();
          range.selectNodeContents(el);
          return range.getClientRects().length;
        };
        const label = button.querySelector('span')!;
        const shortcut = button.querySelector('kbd')!;
        return {
          text: [label.textContent, shortcut.textContent],
          lines: [lines(label), lines(shortcut)],
          clipped: [button, label, shortcut].some((el) => el.scrollWidth > el.clientWidth),
          labelBottom: label.getBoundingClientRect().bottom,
          shortcutTop: shortcut.getBoundingClientRect().top,
          labelLeft: label.getBoundingClientRect().left,
          shortcutLeft: shortcut.getBoundingClientRect().left,
        };
      });
      expect(parts.text).toEqual(['退出调试模式', 'Ctrl+Shift+D']);
      expect(parts.lines).toEqual([1, 1]);
      expect(parts.clipped).toBe(false);
      expect(parts.shortcutTop).toBeGreaterThanOrEqual(parts.labelBottom);
      expect(parts.shortcutLeft).toBe(parts.labelLeft);
      const button = await exit.boundingBox();
      const sidebar = await box(page, '.sidebar');
      expect(button!.x + button!.width).toBeLessThanOrEqual(sidebar.right);
    },
  );

  it('at 900 × 600 the debug overview keeps the link, its transport and the live/demo switch each on one line', async () => {
    const page = await open(
      { width: 900, height: 600, theme: 'light', debug: true },
      {
        snap: {
          over: {
            connection_status: 'connected',
            active_transport: 'ble',
            device: {
              name: '鼠标',
              address: '3F2504E0-4F89-11D3-9A0C-0305E82C3301',
              transport: 'ble',
            },
          },
        },
      },
    );
    const texts = await page.locator('.debug-topbar').evaluate((bar) =>
      [...bar.querySelectorAll('.debug-link > span:not(.status-dot), .mode-switch button')].map(
        (el) => {
          // The rects of a text's line boxes: a wrapped text has rects at more than one height.
          const range = document.createRange();
          range.selectNodeContents(el);
          const tops = [...range.getClientRects()].map((rect) => Math.round(rect.top));
          return { text: el.textContent, lines: new Set(tops).size };
        },
      ),
    );
    expect(texts).toEqual([
      { text: '已连接', lines: 1 },
      { text: ' · BLE GATT', lines: 1 },
      { text: ' · 3F2504E0-4F89-11D3-9A0C-0305E82C3301', lines: 1 },
      { text: '实时', lines: 1 },
      { text: '演示', lines: 1 },
    ]);
  });

  it.each([900, 840])(
    'at %i px the engineering drawing stays beside the subline and metrics, and out of the cards of other pages',
    async (width) => {
      const page = await open({ width, height: 600, theme: 'dark', debug: true });
      const drawing = await box(page, '.ambient-mouse');
      for (const selector of [
        '.live-action p',
        '.debug-metrics',
        '.debug-topbar',
        '.telemetry-ribbon',
      ]) {
        expect(drawing.left, selector).toBeGreaterThanOrEqual((await box(page, selector)).right);
      }
      for (const name of [
        'settings-voice',
        'settings-device',
        'settings-general',
        'macros',
      ] as const) {
        await goTo(page, name);
        await expect.poll(() => style(page, '.ambient-mouse', 'visibility')).toBe('hidden');
      }
    },
  );
});

describe('style rules of the pages', () => {
  it('user overview: hero tokens in both themes, the scaled quick-settings switch, entrance and the live badge', async () => {
    const page = await open(
      { width: 1280, height: 800, theme: 'dark' },
      { snap: { over: { connection_status: 'recording', hud: hudState({ phase: 'recording' }) } } },
    );
    expect(await tokenColour(page, '.user-overview', '--hero-light')).toBe(
      'rgba(148, 155, 169, 0.22)',
    );
    expect(await tokenColour(page, '.user-overview', '--hero-shadow')).toBe('rgba(0, 0, 0, 0.45)');
    expect(await style(page, '.user-overview', 'animation-duration')).toBe('0.18s');
    expect(await style(page, '.user-live-badge svg', 'animation-duration')).toBe('1.1s');
    // 3.5vw and 1.9vw of 1280 px; the thumb 8 px short of the height, white on a solid accent.
    const track = await box(page, '.user-quick-card .switch-track.on');
    expect(track.width).toBeCloseTo(44.8, 1);
    expect(track.height).toBeCloseTo(24.32, 1);
    expect((await box(page, '.user-quick-card .switch-track.on .switch-thumb')).height).toBeCloseTo(
      16.32,
      1,
    );
    expect(await style(page, '.user-quick-card .switch-track.on', 'background-color')).toBe(
      'rgb(0, 255, 147)',
    );
    expect(
      await style(page, '.user-quick-card .switch-track.on .switch-thumb', 'background-color'),
    ).toBe('rgb(255, 255, 255)');
    const thumb = await box(page, '.user-quick-card .switch-track.on .switch-thumb');
    expect(Math.abs(track.right - 4 - thumb.right)).toBeLessThan(0.5);

    await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'light'));
    expect(await tokenColour(page, '.user-overview', '--hero-light')).toBe(
      'rgba(114, 127, 143, 0.21)',
    );
    expect(await tokenColour(page, '.user-overview', '--hero-shadow')).toBe(
      'rgba(30, 35, 43, 0.22)',
    );
  });

  it.each([
    [800, 'two columns, quick settings beside the voice card', 2, false],
    [750, 'quick settings under the voice card', 2, true],
  ] as const)('user overview at %i px: %s', async (width, _what, heroTracks, stacked) => {
    const page = await open({ width, height: 700, theme: 'dark' });
    expect(await tracks(page, '.user-overview')).toBe(heroTracks);
    const voice = await box(page, '.user-voice-card');
    const quick = await box(page, '.user-quick-card');
    expect(quick.top >= voice.bottom).toBe(stacked);
  });

  it('user overview at 640 px stacks the picture under the text, at most 340 px wide, with a 126 px sidebar', async () => {
    const page = await open({ width: 640, height: 700, theme: 'dark' });
    expect((await box(page, '.sidebar')).width).toBe(126);
    expect(await page.locator('.nav-count').first().isVisible()).toBe(false);
    expect(await style(page, '.user-overview', 'row-gap')).toBe('20px');
    const text = await box(page, '.user-device-card');
    const stage = await box(page, '.user-stage');
    expect(stage.top).toBeGreaterThanOrEqual(text.bottom);
    expect((await box(page, '.user-photo')).width).toBeLessThanOrEqual(340);
  });

  it('engineering overview, settings, macro steps, titles and the toast', async () => {
    const page = await open({ width: 1280, height: 800, theme: 'dark', debug: true });
    expect(await style(page, '.debug-overview', 'animation-duration')).toBe('0.26s');
    await goTo(page, 'settings-voice');
    expect(await style(page, '.settings-page', 'animation-name')).toBe('fadeSlideUp');
    expect(await style(page, '.settings-page', 'animation-duration')).toBe('0.22s');
    expect(await style(page, '.card-head h2', 'font-size')).toBe('15.5px');

    await goTo(page, 'macros');
    await page.getByRole('button', { name: /^编辑「打开微信」/ }).click();
    const badge = page.locator('.macro-step-kind.kind-open_app').first();
    expect(
      await badge.evaluate((el) => [
        getComputedStyle(el).color,
        getComputedStyle(el).backgroundColor,
        getComputedStyle(el).borderTopColor,
      ]),
    ).toEqual(['rgb(34, 197, 94)', 'rgba(34, 197, 94, 0.12)', 'rgba(34, 197, 94, 0.38)']);

    await pushEvent(page, 'kestrival:config-error', '只读');
    await expect.poll(() => page.locator('.toast-text').count()).toBe(1);
    expect(await style(page, '.toast-text', 'user-select')).toBe('none');
  });

  it('the boot screen mark breathes in 2.4 s', async () => {
    // A start whose snapshot is refused keeps the boot screen.
    rig.session = await openSession({ width: 900, height: 600 });
    await injectBridge(rig.session.page, { get_snapshot: 'reject:后台未启动' });
    await rig.session.page.goto(`${rig.server.origin}/index.html`);
    await expect.poll(() => rig.session!.page.locator('.boot-screen .brand-mark').count()).toBe(1);
    expect(await style(rig.session.page, '.boot-screen .brand-mark', 'animation-duration')).toBe(
      '2.4s',
    );
  });
});

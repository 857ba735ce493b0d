// The frame in a browser window: the frame fills the window and never scrolls as a whole, the
// page area scrolls under the wheel and under Tab, the sidebar's foot stays in view on every long
// page, and every control that Tab reaches shows its whole ring, inside every box that clips it.
import { describe, expect, it } from 'vitest';
import {
  debugPages,
  goTo,
  listContent,
  openMainAt,
  userPages,
  type Page,
  type PageName,
} from './layoutPages';
import { staticRig } from './rig';

const rig = staticRig();

async function open(width: number, height: number, debug: boolean) {
  rig.session = await openMainAt(
    rig.server.origin,
    { width, height, theme: 'dark', debug },
    // Enough macros, recordings and log entries that every page is taller than a small window.
    listContent({ macros: 24, logs: 60, recordings: 16 }),
  );
  return rig.session.page;
}

/** Where the frame's parts are, and how far each box that must not scroll has scrolled. */
const frame = (page: Page) =>
  page.evaluate(() => {
    const shell = document.querySelector('.app-shell') as HTMLElement;
    const layer = document.querySelector('.main-scroll-layer') as HTMLElement;
    const foot = (document.querySelector('.sidebar-footer') as HTMLElement).getBoundingClientRect();
    const nav = (document.querySelector('nav') as HTMLElement).getBoundingClientRect();
    return {
      windowHeight: window.innerHeight,
      shellHeight: shell.getBoundingClientRect().height,
      shellScroll: shell.scrollTop,
      documentScroll: document.scrollingElement?.scrollTop ?? 0,
      layerScroll: layer.scrollTop,
      layerOverflow: layer.scrollHeight - layer.clientHeight,
      footTop: foot.top,
      footBottom: foot.bottom,
      navTop: nav.top,
    };
  });

function expectFrameInWindow(at: Awaited<ReturnType<typeof frame>>) {
  expect(at.shellHeight).toBe(at.windowHeight);
  expect(at.shellScroll).toBe(0);
  expect(at.documentScroll).toBe(0);
  expect(at.footTop).toBeGreaterThanOrEqual(0);
  expect(at.footBottom).toBeLessThanOrEqual(at.windowHeight);
}

describe('long pages', () => {
  // The pages that these fixtures make taller than the window, in each mode and size: a test each.
  const debugLong: PageName[] = [
    'overview',
    'macros',
    'settings-voice',
    'settings-device',
    'history',
    'diagnostics',
    'logs',
  ];
  const userLong: PageName[] = ['macros', 'settings-voice', 'settings-device'];
  it.each([
    ...debugLong.map((name) => ({ width: 900, height: 600, debug: true, name })),
    ...userLong.map((name) => ({ width: 1280, height: 800, debug: false, name })),
  ])(
    '$name at $width × $height (debug $debug): the wheel scrolls the page area and the sidebar foot stays in view',
    async ({ width, height, debug, name }) => {
      const page = await open(width, height, debug);
      await goTo(page, name);
      const before = await frame(page);
      expect(before.layerOverflow).toBeGreaterThan(0);
      expectFrameInWindow(before);
      await page.mouse.move(width - 120, height / 2);
      await page.mouse.wheel(0, 2 * height);
      await expect.poll(async () => (await frame(page)).layerScroll).toBeGreaterThan(0);
      expectFrameInWindow(await frame(page));
    },
  );

  /**
   * How far the focused control's ring (its outline beyond its offset) reaches past each box that
   * clips it: every ancestor whose overflow is not visible, and the window. Empty when the ring
   * shows whole.
   */
  const ringCuts = (page: Page) =>
    page.evaluate(() => {
      const el = document.activeElement as HTMLElement;
      const style = getComputedStyle(el);
      const reach =
        style.outlineStyle === 'none'
          ? 0
          : parseFloat(style.outlineWidth) + parseFloat(style.outlineOffset);
      const box = el.getBoundingClientRect();
      const ring = {
        left: box.left - reach,
        right: box.right + reach,
        top: box.top - reach,
        bottom: box.bottom + reach,
      };
      const describe = (node: Element) =>
        `${node.tagName.toLowerCase()}${[...node.classList].map((c) => `.${c}`).join('')}`;
      const clips: { name: string; left: number; right: number; top: number; bottom: number }[] = [
        { name: 'the window', left: 0, top: 0, right: innerWidth, bottom: innerHeight },
      ];
      for (let node = el.parentElement; node; node = node.parentElement) {
        const { overflowX, overflowY } = getComputedStyle(node);
        if (overflowX === 'visible' && overflowY === 'visible') continue;
        // The padding box, less a scrollbar: what the box shows of its content.
        const outer = node.getBoundingClientRect();
        const left = outer.left + node.clientLeft;
        const top = outer.top + node.clientTop;
        clips.push({
          name: describe(node),
          left: overflowX === 'visible' ? -Infinity : left,
          right: overflowX === 'visible' ? Infinity : left + node.clientWidth,
          top: overflowY === 'visible' ? -Infinity : top,
          bottom: overflowY === 'visible' ? Infinity : top + node.clientHeight,
        });
      }
      const cuts: string[] = [];
      for (const clip of clips) {
        const cut = Math.max(
          clip.top - ring.top,
          ring.bottom - clip.bottom,
          clip.left - ring.left,
          ring.right - clip.right,
        );
        // Sub-pixel rounding of the boxes is no cut.
        if (cut > 0.5) cuts.push(`${describe(el)} by ${clip.name} (${cut.toFixed(1)} px)`);
      }
      return cuts;
    });

  // Every page of each mode, at the window sizes the client is used at.
  const sizes = [
    [900, 600],
    [1020, 700],
    [1280, 800],
  ];
  it.each([
    ...debugPages.flatMap((name) =>
      sizes.map(([width, height]) => ({ width, height, debug: true, name })),
    ),
    ...userPages.flatMap((name) =>
      sizes.map(([width, height]) => ({ width, height, debug: false, name })),
    ),
  ])(
    'Tab through $name at $width × $height (debug $debug) scrolls only the page area, so the navigation stays in place, and shows each focus ring whole',
    async ({ width, height, debug, name }) => {
      const page = await open(width, height, debug);
      await goTo(page, name);
      const before = await frame(page);
      // From the control before the page area (the navigation's last), one Tab at a time into
      // the page area's first control and on to its last.
      const { count, scrolls } = await page.evaluate(() => {
        const focusable = (root: ParentNode) =>
          [
            ...root.querySelectorAll<HTMLElement>('button, input, select, textarea, [tabindex]'),
          ].filter(
            (el) =>
              el.tabIndex >= 0 &&
              !(el as HTMLButtonElement).disabled &&
              el.getClientRects().length > 0,
          );
        const layer = document.querySelector('.main-scroll-layer') as HTMLElement;
        const before = focusable(document).filter(
          (el) => layer.compareDocumentPosition(el) & Node.DOCUMENT_POSITION_PRECEDING,
        );
        before.at(-1)!.focus({ preventScroll: true });
        const inLayer = focusable(layer);
        return {
          count: inLayer.length,
          // Whether the page's last control lies below the page area, so that Tab must scroll.
          scrolls:
            inLayer.at(-1)!.getBoundingClientRect().bottom > layer.getBoundingClientRect().bottom,
        };
      });
      const cuts: string[] = [];
      for (let i = 0; i < count; i++) {
        await page.keyboard.press('Tab');
        const at = await frame(page);
        expect(at.navTop).toBe(before.navTop);
        expectFrameInWindow(at);
        cuts.push(...(await ringCuts(page)).map((cut) => `control ${i}: ${cut}`));
      }
      if (scrolls) expect((await frame(page)).layerScroll).toBeGreaterThan(0);
      // And back up to the first, the page area scrolling the other way.
      for (let i = count - 2; i >= 0; i--) {
        await page.keyboard.press('Shift+Tab');
        expectFrameInWindow(await frame(page));
        cuts.push(...(await ringCuts(page)).map((cut) => `control ${i}, going back: ${cut}`));
      }
      expect(cuts).toEqual([]);
    },
  );
});

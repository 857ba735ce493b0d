// A notice up while the user works: every control of every page, wherever the page is scrolled,
// is the thing drawn at its middle and the thing a real click there reaches.
import { describe, expect, it } from 'vitest';
import { debugPages, goTo, listContent, openMainAt, userPages, type Page } from './layoutPages';
import { staticRig } from './rig';
import { pushEvent } from './scriptedBridge';
import { notices } from './toasts';

const rig = staticRig();

interface Probe {
  name: string;
  x: number;
  y: number;
  enabled: boolean;
  /** What is drawn at the control's middle when that is not the control. */
  covered: string | null;
}

/**
 * Marks the page area's visible controls (the notice's own included) in document order and says
 * how many there are.
 */
const markControls = (page: Page) =>
  page.evaluate(() => {
    const area = document.querySelector('.main-viewport') as HTMLElement;
    const controls = [
      ...area.querySelectorAll<HTMLElement>(
        'button, input, select, textarea, a[href], [tabindex], [role="switch"]',
      ),
    ].filter((el) => {
      const box = el.getBoundingClientRect();
      return (
        box.width > 0 &&
        box.height > 0 &&
        getComputedStyle(el).visibility === 'visible' &&
        !el.closest('[aria-hidden="true"]')
      );
    });
    controls.forEach((el, i) => el.setAttribute('data-probe', String(i)));
    return controls.length;
  });

/**
 * Scrolls control `index` to the top of the area it scrolls in (right under the notice), and
 * says where its middle is and what is drawn there.
 */
const probe = (page: Page, index: number) =>
  page.evaluate((i): Probe => {
    const el = document.querySelector<HTMLElement>(`[data-probe="${i}"]`)!;
    el.scrollIntoView({ block: 'start', inline: 'nearest' });
    // A control taller than the window (a tab panel) is probed in the middle of its part in sight.
    const box = el.getBoundingClientRect();
    const x = (Math.max(box.left, 0) + Math.min(box.right, window.innerWidth)) / 2;
    const y = (Math.max(box.top, 0) + Math.min(box.bottom, window.innerHeight)) / 2;
    const top = document.elementFromPoint(x, y);
    const describe = (node: Element | null) =>
      node ? `${node.tagName.toLowerCase()}.${[...node.classList].join('.')}` : 'nothing';
    return {
      name:
        el.getAttribute('aria-label') ??
        (el.textContent?.trim().slice(0, 24) || el.getAttribute('placeholder')) ??
        el.tagName,
      x,
      y,
      enabled: !(el as HTMLButtonElement).disabled,
      covered: top && el.contains(top) ? null : describe(top),
    };
  }, index);

/**
 * From now until `releaseClicks`, the page notes the target of each click and keeps it from
 * acting: a control's effect (a save, a new page, an opened editor) stays out of the probe.
 */
const catchClicks = (page: Page) =>
  page.evaluate(() => {
    const w = window as unknown as { __clickTarget?: Element; __releaseClicks?: () => void };
    const kinds = ['pointerdown', 'mousedown', 'pointerup', 'mouseup', 'click'];
    const swallow = (event: Event) => {
      if (event.type === 'click') w.__clickTarget = event.target as Element;
      event.preventDefault();
      event.stopImmediatePropagation();
    };
    for (const kind of kinds) window.addEventListener(kind, swallow, true);
    w.__releaseClicks = () => {
      for (const kind of kinds) window.removeEventListener(kind, swallow, true);
    };
  });
const releaseClicks = (page: Page) =>
  page.evaluate(() => (window as unknown as { __releaseClicks: () => void }).__releaseClicks());

/** Whether the last click reached control `index` (itself or something inside it). */
const clickReached = (page: Page, index: number) =>
  page.evaluate((i) => {
    const w = window as unknown as { __clickTarget?: Element };
    const reached = w.__clickTarget;
    w.__clickTarget = undefined;
    return !!reached && document.querySelector(`[data-probe="${i}"]`)!.contains(reached);
  }, index);

describe('a notice on screen covers no control', () => {
  it.each([
    ...[
      [1280, 800],
      [1020, 700],
      [900, 600],
    ].flatMap(([width, height]) => [
      { width, height, debug: true, names: debugPages },
      { width, height, debug: false, names: userPages },
    ]),
  ])(
    'at $width × $height (debug $debug) every control is what is drawn and clicked at its middle',
    async ({ width, height, debug, names }) => {
      rig.session = await openMainAt(
        rig.server.origin,
        { width, height, theme: 'dark', debug },
        // Pages taller than the window, with controls at their top and bottom edges.
        listContent({ macros: 6, logs: 12, recordings: 4 }),
      );
      const page = rig.session.page;
      const misses: string[] = [];
      for (const name of names) {
        await goTo(page, name);
        // A warning stays until it is closed, across pages.
        await pushEvent(page, 'kestrival:config-error', '配置文件只读');
        await expect.poll(() => notices(page).count()).toBe(1);
        const count = await markControls(page);
        expect(count, name).toBeGreaterThan(1);
        await catchClicks(page);
        for (let i = 0; i < count; i++) {
          const at = await probe(page, i);
          if (at.covered) misses.push(`${name}: 「${at.name}」 lies under ${at.covered}`);
          if (!at.enabled) continue;
          await page.mouse.click(at.x, at.y);
          if (!(await clickReached(page, i)))
            misses.push(`${name}: a click on 「${at.name}」 missed it`);
        }
        await releaseClicks(page);
      }
      expect(misses).toEqual([]);
    },
  );
});

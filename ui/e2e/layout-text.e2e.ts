// Long outside text (a URL, an unbroken run of characters) wherever devices, users and the cloud
// put text in the main window: no page scrolls sideways, the toast stays within the page area.
import { describe, expect, it } from 'vitest';
import { box, goTo, openMainAt, recording, sidewaysOverflow, type PageName } from './layoutPages';
import { pushEvent } from './scriptedBridge';
import { staticRig } from './rig';

const rig = staticRig();

async function open(
  view: Parameters<typeof openMainAt>[1],
  options?: Parameters<typeof openMainAt>[2],
) {
  rig.session = await openMainAt(rig.server.origin, view, options);
  return rig.session.page;
}

describe('long outside text', () => {
  const url = `https://example.invalid/${'a1b2c3d4'.repeat(256)}`;
  const unbroken = '字'.repeat(10_000);
  const macro = {
    id: 'custom-1',
    name: url,
    enabled: true,
    triggers: [unbroken.slice(0, 3000), '短'],
    steps: [{ type: 'type_text', text: url }],
  };

  const texts = [
    ['a 2 KB URL', url],
    ['10,000 characters', unbroken],
  ] as const;
  /** The main window with `text` everywhere outside text reaches: a recording, a macro, the log, the last error. */
  const openWith = (text: string) =>
    open(
      { width: 900, height: 600, theme: 'light', debug: true },
      {
        recordings: [recording(`${text.slice(0, 200)}.wav`, text)],
        snap: {
          device_name: text,
          config: { voice_macros: [macro] },
          over: { last_error: text, logs: [{ time: '10:00:00', level: 'error', message: text }] },
        },
      },
    );
  const surfaces: PageName[] = ['overview', 'history', 'macros', 'logs', 'diagnostics'];

  it.each(texts.flatMap(([what, text]) => surfaces.map((name) => [what, name, text] as const)))(
    '%s on the %s page makes no page scroll sideways',
    async (_what, name, text) => {
      const page = await openWith(text);
      await goTo(page, name);
      expect(await sidewaysOverflow(page)).toEqual({ page: 0, layer: 0 });
    },
  );

  it.each(texts)(
    '%s in the toast stays within the page area and leaves the page in sight',
    async (_what, text) => {
      const page = await openWith(text);
      await pushEvent(page, 'kestrival:config-error', text);
      await expect.poll(() => page.locator('.toast-strip').count()).toBe(1);
      const toast = await box(page, '.toast-strip');
      const area = await box(page, '.main-viewport');
      expect(toast.right).toBeLessThanOrEqual(area.right);
      // A long text scrolls inside the notice: the page keeps most of the window.
      expect((await box(page, '.main-scroll-layer')).height).toBeGreaterThan(area.height * 0.75);
      expect(await sidewaysOverflow(page)).toEqual({ page: 0, layer: 0 });
    },
  );
});

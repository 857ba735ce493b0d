import { describe, expect, it } from 'vitest';
import { cspViolations, openSession, type Session } from './browser';
import { hudState, snapshot } from './fixtures';
import { injectBridge, pushEvent } from './scriptedBridge';
import { staticRig } from './rig';
import { shot } from './shots';

const rig = staticRig();

const attack = '<img src=x onerror="window.__pwned=(window.__pwned||0)+1">';

const pwned = (page: Session['page']) =>
  page.evaluate(() => (window as { __pwned?: number }).__pwned ?? 0);
const images = (page: Session['page']) => page.locator('img').count();
// Markup that stays text makes no element: with no image in the page, nothing is left to load or
// fail later, so the checks need no wait after the text is shown.

describe('texts from devices, users and the cloud', () => {
  it.each([
    ['an error note', hudState({ phase: 'error', note: attack }), 'word', attack],
    [
      'a macro result',
      hudState({ phase: 'done', mode: 'macro', text: attack }),
      'word',
      Array.from(attack).slice(0, 6).join(''),
    ],
    ['a note as tooltip', hudState({ phase: 'recording', note: attack }), 'tooltip', attack],
  ])('HUD: %s renders literally and runs nothing', async (_case, state, shownAs, literal) => {
    rig.session = await openSession({ width: 172, height: 52 });
    await injectBridge(rig.session.page, { get_hud_view: [hudState(), 'dark'] }, 'hud');
    const { page } = rig.session;
    await page.goto(`${rig.server.origin}/index.html#/hud`);
    const stage = page.getByRole('button', { name: '语音状态悬浮条，点击收起' });
    await expect.poll(() => stage.count()).toBe(1);
    await pushEvent(page, 'kestrival:hud', state);
    if (shownAs === 'word')
      await expect.poll(() => stage.getByText(literal, { exact: true }).count()).toBe(1);
    else await expect.poll(() => stage.getAttribute('title')).toBe(literal);
    expect(await images(page)).toBe(0);
    expect(await pwned(page)).toBe(0);
    expect(await cspViolations(page)).toEqual([]);
  });

  it('main window: a device name renders literally and runs nothing', async () => {
    rig.session = await openSession();
    // The engineering overview shows the device's name.
    await injectBridge(rig.session.page, {
      get_snapshot: snapshot({ device_name: attack, debug_mode: true }),
    });
    const { page } = rig.session;
    await page.goto(`${rig.server.origin}/index.html`);
    await expect.poll(() => page.evaluate(() => document.body.textContent ?? '')).toContain(attack);
    await pushEvent(
      page,
      'kestrival:snapshot',
      snapshot({ device_name: `${attack} 二号 🐭`, debug_mode: true }),
    );
    await expect
      .poll(() => page.evaluate(() => document.body.textContent ?? ''))
      .toContain(`${attack} 二号 🐭`);
    expect(await page.locator('img[src="x"]').count()).toBe(0);
    expect(await pwned(page)).toBe(0);
    expect(await cspViolations(page)).toEqual([]);
    await shot(page, 'main-outside-text');
  });
});

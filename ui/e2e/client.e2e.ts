import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { cspViolations, openSession, type Session } from './browser';
import { filesOnlyFor } from './chunks';
import { startClient, type RunningClient } from './client';
import { shot } from './shots';

let client: RunningClient;
let session: Session | undefined;

beforeAll(async () => {
  client = await startClient();
});
afterAll(() => client.stop());
afterEach(async () => {
  await session?.close();
  session = undefined;
});

async function openRecording(url: string, width: number, height: number) {
  session = await openSession({ width, height });
  const requested: string[] = [];
  session.page.on('request', (request) => requested.push(new URL(request.url()).pathname));
  await session.page.goto(url);
  return { page: session.page, requested };
}

// The client embeds this build and injects its own bridge before any page script.
describe('the real client on its loopback host', () => {
  it('serves the HUD page with the shell present and no main-window file', async () => {
    const { page, requested } = await openRecording(client.hudUrl, 172, 52);
    await expect.poll(() => page.locator('.hud-capsule').count()).toBe(1);
    expect(await page.evaluate(() => (window as { __KESTRIVAL__?: { windowLabel: string } }).__KESTRIVAL__?.windowLabel)).toBe('hud');
    // Not the demo HUD of the preview mode (2.4 s into a recording): nothing has been recorded.
    expect(await page.locator('.hud-timer').textContent()).toBe('0.0s');
    const unknown = await page.evaluate(() =>
      window.__KESTRIVAL__!.invoke('Get_hud_view', {}).then(() => null, (error: unknown) => error),
    );
    expect(unknown).toBe('Command Get_hud_view not found');
    await shot(page, 'client-hud');

    const mainOnly = filesOnlyFor('src/app/App.tsx');
    expect(requested.filter((path) => mainOnly.includes(path))).toEqual([]);
    expect(requested.some((path) => filesOnlyFor('src/hud/HudView.tsx').includes(path))).toBe(true);

    // The page never hides itself: the shell hides the window.
    await page.getByRole('button', { name: '语音状态悬浮条，点击收起' }).click();
    await page.waitForTimeout(300);
    expect(await page.locator('.hud-capsule').count()).toBe(1);
    expect(await cspViolations(page)).toEqual([]);
  });

  it('serves the main page with its stylesheet and icon from the embedded table', async () => {
    const { page, requested } = await openRecording(client.mainUrl, 1100, 720);
    await expect.poll(() => page.locator('.app-shell').count()).toBe(1);
    expect(await page.evaluate(() => getComputedStyle(document.body).fontSize)).toBe('14px');
    const hudOnly = filesOnlyFor('src/hud/HudView.tsx');
    expect(requested.filter((path) => hudOnly.includes(path))).toEqual([]);
    const icon = await page.evaluate(() => document.querySelector('link[rel="icon"]')?.getAttribute('href') ?? '');
    const status = await page.evaluate((href) => fetch(href + location.search).then((r) => [r.status, r.headers.get('content-type')]), icon);
    expect(status).toEqual([200, 'image/png']);
    expect(await cspViolations(page)).toEqual([]);
    await shot(page, 'client-main');
  });
});

import { describe, expect, it } from 'vitest';
import { cspViolations, openSession } from './browser';
import { filesOnlyFor } from './chunks';
import {
  injectBridge,
  listenerCount,
  paintedReports,
  pushEvent,
  recordedInvokes,
} from './scriptedBridge';
import { staticRig } from './rig';
import { hudState } from './fixtures';
import { setPageHidden } from './frames';
import { drawn, hudStage, hudTimer } from './parts';
import { shot } from './shots';

const rig = staticRig();

async function openHud(width = 172, height = 52) {
  rig.session = await openSession({ width, height });
  return rig.session;
}

describe('the HUD page on demo data', () => {
  it('shows the demo recording and loads no main-window file', async () => {
    const { page } = await openHud();
    rig.server.requests.length = 0;
    await page.goto(`${rig.server.origin}/index.html#/hud`);
    const stage = page.getByRole('button', { name: '语音状态悬浮条，点击收起' });
    await expect.poll(() => stage.count()).toBe(1);
    expect(await page.locator(drawn.capsule).getAttribute('class')).toBe(
      'hud-capsule phase-recording mode-voice',
    );
    expect(await page.locator(drawn.bars).count()).toBe(8);
    expect(await hudTimer(page).textContent()).toBe('2.4s');
    expect(await stage.getAttribute('title')).toBe('按住 SW1 说话，松开自动上屏');
    const transparent = await page.evaluate(() =>
      [document.documentElement, document.body, document.getElementById('root')!].map(
        (el) => getComputedStyle(el).backgroundColor,
      ),
    );
    expect(transparent).toEqual(['rgba(0, 0, 0, 0)', 'rgba(0, 0, 0, 0)', 'rgba(0, 0, 0, 0)']);
    await shot(page, 'hud-preview');

    const mainOnly = filesOnlyFor('src/app/App.tsx');
    expect(mainOnly.length).toBeGreaterThan(0);
    expect(rig.server.requests.filter((path) => mainOnly.includes(path))).toEqual([]);
    expect(
      rig.server.requests.some((path) => filesOnlyFor('src/hud/HudView.tsx').includes(path)),
    ).toBe(true);

    // A click asks nobody: without the shell there is nothing to dismiss.
    await stage.click();
    expect(await page.locator(drawn.capsule).count()).toBe(1);
    expect(await cspViolations(page)).toEqual([]);
  });

  it('the main page loads the main window and not the HUD', async () => {
    rig.session = await openSession();
    rig.server.requests.length = 0;
    await rig.session.page.goto(`${rig.server.origin}/index.html`);
    await expect
      .poll(() => rig.session!.page.getByRole('navigation', { name: '主导航' }).count())
      .toBe(1);
    const hudOnly = filesOnlyFor('src/hud/HudView.tsx');
    expect(rig.server.requests.filter((path) => hudOnly.includes(path))).toEqual([]);
    expect(
      await rig.session.page.evaluate(() =>
        document.documentElement.classList.contains('hud-root'),
      ),
    ).toBe(false);
    expect(await cspViolations(rig.session.page)).toEqual([]);
  });

  it('switches view when the hash changes, loading the other view on first use', async () => {
    rig.session = await openSession();
    const { page } = rig.session;
    await page.goto(`${rig.server.origin}/index.html`);
    await expect.poll(() => page.getByRole('navigation', { name: '主导航' }).count()).toBe(1);
    await page.evaluate(() => (window.location.hash = '#/hud'));
    await expect.poll(() => page.locator(drawn.capsule).count()).toBe(1);
    expect(await page.getByRole('navigation', { name: '主导航' }).count()).toBe(0);
    expect(await page.evaluate(() => document.body.classList.contains('hud-body'))).toBe(true);
    await page.evaluate(() => (window.location.hash = '#/'));
    await expect.poll(() => page.getByRole('navigation', { name: '主导航' }).count()).toBe(1);
    expect(await page.evaluate(() => document.body.classList.contains('hud-body'))).toBe(false);
  });
});

describe('the HUD page with the shell', () => {
  it('tells the shell each look once it is painted, with the capsule drawn', async () => {
    const { page } = await openHud();
    await injectBridge(page, { get_hud_view: [hudState({ phase: 'recording' }), 'dark'] }, 'hud');
    await page.goto(`${rig.server.origin}/index.html#/hud`);
    await expect.poll(() => paintedReports(page)).toEqual(['recording/voice']);
    await pushEvent(page, 'kestrival:hud', hudState({ phase: 'recording', seconds: 0.4 }));
    await pushEvent(page, 'kestrival:hud', hudState({ phase: 'done', text: '好' }));
    await expect.poll(() => hudStage(page).getByText('已上屏', { exact: true }).count()).toBe(1);
    await expect.poll(() => paintedReports(page)).toEqual(['recording/voice', 'done/voice']);
  });

  it.each([
    ['the state comes before the show', true],
    ['the show comes before the state', false],
  ] as const)(
    'a window shown again never draws the last recording first: %s',
    async (_, stateFirst) => {
      const { page } = await openHud();
      const done = hudState({ phase: 'done', seconds: 1.9, text: '好' });
      await injectBridge(page, { get_hud_view: [done, 'dark'] }, 'hud');
      await page.goto(`${rig.server.origin}/index.html#/hud`);
      await expect.poll(() => hudStage(page).getByText('已上屏', { exact: true }).count()).toBe(1);
      // The shell hides the window; the engine's last state of the dictation follows.
      await setPageHidden(page, true);
      await pushEvent(page, 'kestrival:hud', { ...done, visible: false });

      // What the page draws in each frame while it is shown, repeats dropped.
      await page.evaluate(
        ([capsuleSelector, timerSelector]) => {
          const frames: string[] = [];
          Object.defineProperty(window, '__hudFrames', { value: frames });
          const look = () => {
            if (document.visibilityState === 'visible') {
              const capsule = document.querySelector(capsuleSelector);
              const state = capsule
                ? `${capsule.className} ${capsule.querySelector(timerSelector)?.textContent}`
                : 'nothing';
              if (frames.at(-1) !== state) frames.push(state);
            }
            requestAnimationFrame(look);
          };
          look();
        },
        [drawn.capsule, drawn.timer] as const,
      );
      const frames = () =>
        page.evaluate(() => (window as unknown as { __hudFrames: string[] }).__hudFrames);
      const recording = hudState({ phase: 'recording', seconds: 0, waveform: [] });
      if (stateFirst) await pushEvent(page, 'kestrival:hud', recording);
      await setPageHidden(page, false);
      if (!stateFirst) await pushEvent(page, 'kestrival:hud', recording);

      const opened = 'hud-capsule phase-recording mode-voice 0.0s';
      await expect.poll(async () => (await frames()).at(-1)).toBe(opened);
      const seen = await frames();
      expect(seen.filter((state) => state !== 'nothing' && state !== opened)).toEqual([]);
      if (stateFirst) expect(seen).toEqual([opened]);
    },
  );

  it('follows a dictation through its phases, waveform and timer, and a click dismisses it in order', async () => {
    const { page } = await openHud();
    await injectBridge(
      page,
      {
        get_hud_view: [
          hudState({ phase: 'idle', visible: false, seconds: 0, waveform: [] }),
          'dark',
        ],
      },
      'hud',
    );
    await page.goto(`${rig.server.origin}/index.html#/hud`);
    await expect.poll(() => listenerCount(page, 'kestrival:hud')).toBe(1);
    await expect.poll(() => page.locator(`${drawn.capsule}.phase-idle`).count()).toBe(1);
    expect(await page.locator(drawn.centre).evaluate((el) => el.childElementCount)).toBe(0);

    const levels = [0.1, 0.3, 0.5, 0.7, 0.9, 0.7, 0.5, 0.3, 0.1, 0.2];
    await pushEvent(
      page,
      'kestrival:hud',
      hudState({ seconds: 0.1, waveform: levels.slice(0, 2) }),
    );
    await expect.poll(() => page.locator(drawn.bars).count()).toBe(2);
    await pushEvent(page, 'kestrival:hud', hudState({ seconds: 1.26, waveform: levels }));
    await expect.poll(() => hudTimer(page).textContent()).toBe('1.3s');
    const heights = await page
      .locator(drawn.bars)
      .evaluateAll((bars) => bars.map((bar) => (bar as HTMLElement).style.height));
    expect(heights).toHaveLength(8);
    expect(heights.map((height) => parseFloat(height))).toEqual([
      31, 57, 88.6, 79, 59.3, 36.2, 16.7, 18.4,
    ]);
    await expect
      .poll(() => page.locator(drawn.capsule).evaluate((el) => getComputedStyle(el).borderTopColor))
      .toBe('rgba(0, 255, 147, 0.28)');
    await shot(page, 'hud-recording');

    await pushEvent(page, 'kestrival:hud', hudState({ phase: 'transcribing', seconds: 2.5 }));
    await expect.poll(() => page.locator(drawn.shimmer).count()).toBe(1);
    expect(
      await page.locator(drawn.shimmer).evaluate((el) => getComputedStyle(el).animationName),
    ).toBe('hudSlide');
    await shot(page, 'hud-transcribing');

    const note = '未获得辅助功能权限，文字已复制到剪贴板';
    await pushEvent(
      page,
      'kestrival:hud',
      hudState({ phase: 'done', seconds: 2.5, text: '你好世界', note }),
    );
    await expect.poll(() => hudStage(page).getByText('缺权限', { exact: true }).count()).toBe(1);
    await shot(page, 'hud-done-permission');
    const before = (await recordedInvokes(page)).length;
    await page.getByRole('button', { name: '缺少辅助功能权限，点击前往系统设置授权' }).click();
    await expect
      .poll(async () => (await recordedInvokes(page)).slice(before).map((call) => call.command))
      .toEqual(['open_accessibility_settings', 'dismiss_hud']);
    expect((await recordedInvokes(page))[0]).toEqual({ command: 'get_hud_view', args: {} });
    expect(await cspViolations(page)).toEqual([]);
  });

  it('shows an error in warm and a macro result, and dismisses from the keyboard', async () => {
    const { page } = await openHud();
    await injectBridge(page, { get_hud_view: 'reject:Command get_hud_view not found' }, 'hud');
    await page.goto(`${rig.server.origin}/index.html#/hud`);
    await expect.poll(() => listenerCount(page, 'kestrival:theme')).toBe(1);
    await pushEvent(page, 'kestrival:hud', hudState({ phase: 'error', seconds: 0.4, note: null }));
    const word = hudStage(page).getByText('未完成', { exact: true });
    await expect.poll(() => word.count()).toBe(1);
    expect(await word.getAttribute('class')).toBe('hud-mini-state err');
    expect(await word.evaluate((el) => getComputedStyle(el).color)).toBe('rgb(255, 103, 0)');
    expect(await page.locator(drawn.emblem).getAttribute('stroke')).toBe('#FF6700');
    await shot(page, 'hud-error');

    await pushEvent(
      page,
      'kestrival:hud',
      hudState({
        phase: 'done',
        mode: 'macro',
        text: '打开微信并发送消息',
        note: '缺少辅助功能权限',
      }),
    );
    await expect
      .poll(() => hudStage(page).getByText('打开微信并发', { exact: true }).count())
      .toBe(1);
    const before = (await recordedInvokes(page)).length;
    await hudStage(page).focus();
    await page.keyboard.press('Escape');
    await expect
      .poll(async () => (await recordedInvokes(page)).slice(before).map((call) => call.command))
      .toEqual(['dismiss_hud']);
  });
});

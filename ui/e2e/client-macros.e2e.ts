// The voice macros page against the real client: a macro recorded from real key presses and
// saved, matched in the tester and run by hand and by SW2 with the simulated mouse dictating
// through a loopback recognition service, switched off, deleted and reset. Key events go to the
// client's recording keyboard here (no display), which `keys` reports.
import { describe, expect, it } from 'vitest';
import { warnings } from './toasts';
import {
  CMD,
  combo,
  CTRL,
  go,
  keys,
  keysUntil,
  openMain,
  panelRig,
  SHIFT,
  shotPage,
  snapshot,
  toast,
} from './panelRig';

const trigger = '浏览器测试宏';
const rig = panelRig({ answers: [trigger] });

const steps = [
  { type: 'key_combo', modifiers: ['ctrl', 'shift'], key: '2' },
  { type: 'key_combo', modifiers: [], key: 'f5' },
  { type: 'key_combo', modifiers: ['cmd', 'shift'], key: 'escape' },
];
/** The macro the first test records from key presses, as the client saves it. */
const recorded = { name: '浏览器宏', enabled: true, triggers: [trigger, 'browser macro'], steps };
/** What the macro's three steps give the keyboard. */
const pressed = [...combo([CTRL, SHIFT], 0x13), ...combo([], 0x60), ...combo([CMD, SHIFT], 0x35)];

/** The recorded macro as the only one, saved through the shell; the key events so far dropped. */
async function withRecordedMacro() {
  const macro = { id: 'custom-1767225600000', ...recorded };
  await rig.client.invoke('patch_config', {
    patch: { voice_macros: [macro], voice_macros_enabled: true },
  });
  await keys(rig);
  return macro;
}

describe('voice macros against the real client', () => {
  it('records a macro from real key presses and saves it', async () => {
    // From an empty list: the new macro is the first and only card.
    await rig.client.invoke('patch_config', { patch: { voice_macros: [] } });
    const page = await openMain(rig);
    await go(page, 'SW2 语音宏');
    // The header's button: an empty list offers one of its own below it.
    await page.getByRole('button', { name: '新建指令' }).first().click();
    await page.getByRole('button', { name: '快捷键组合' }).click();
    await page.getByPlaceholder('例如：打开飞书、发送消息').fill('浏览器宏');
    await page.getByPlaceholder('复制，拷贝').fill(`${trigger}， browser macro ；`);
    const rows = page.getByRole('group', { name: /^步骤 \d+$/ });
    const capture = async (row: number, press: string[]) => {
      await rows.nth(row).getByRole('button', { name: '按键盘录入' }).click();
      await expect
        .poll(() => rows.nth(row).getByRole('button', { name: '请按下组合键…' }).count())
        .toBe(1);
      for (const keys of press) await page.keyboard.press(keys);
      await expect
        .poll(() => rows.nth(row).getByRole('button', { name: '按键盘录入' }).count())
        .toBe(1);
    };
    // A modifier alone keeps waiting; the digit is the key's own, not the shifted character.
    await capture(0, ['Shift', 'Control+Shift+Digit2']);
    await page.getByRole('button', { name: '+ 快捷键' }).click();
    await capture(1, ['F5']);
    await page.getByRole('button', { name: '+ 快捷键' }).click();
    // Escape alone cancels and leaves the step as it was; with a modifier it is the key.
    await capture(2, ['Escape']);
    expect(await rows.nth(2).getByLabel('按键').inputValue()).toBe('enter');
    await capture(2, ['Meta+Shift+Escape']);
    await page.getByRole('button', { name: '保存', exact: true }).click();
    await expect.poll(() => toast(page)).toBe('已添加「浏览器宏」');

    const saved = ((await rig.client.readConfig()).voice_macros as Record<string, unknown>[])[0];
    expect(saved).toEqual({ id: expect.stringMatching(/^custom-\d{13}$/), ...recorded });
    const card = page.getByRole('article').filter({ hasText: '浏览器宏' });
    expect(
      await card.getByText('Ctrl + Shift + 2 → F5 → Ctrl + Shift + Esc', { exact: true }).count(),
    ).toBe(1);
    expect(await card.getByText(`${saved.id as string} · 3 steps`, { exact: true }).count()).toBe(
      1,
    );
  });

  it('matches the macro in the tester without running it, and runs it by hand', async () => {
    const macro = await withRecordedMacro();
    const page = await openMain(rig);
    await go(page, 'SW2 语音宏');
    // The tester asks the engine, which matches the macro.
    await page.getByPlaceholder('输入模拟语音文本…').fill(`  ${trigger} `);
    await page.getByRole('button', { name: '测试匹配' }).click();
    const result = page.getByRole('status').filter({ hasText: 'matched=' });
    await expect.poll(() => result.getAttribute('class')).toContain('ok');
    expect(await result.textContent()).toContain(
      `matched=true · executed=false · id=${macro.id} · trigger=${trigger} · steps=3`,
    );
    expect(await keys(rig)).toEqual([]);

    await page
      .getByRole('article')
      .filter({ hasText: '浏览器宏' })
      .getByRole('button', { name: '试运行' })
      .click();
    await expect.poll(() => toast(page)).toContain('浏览器宏');
    expect(await keysUntil(rig, pressed.length)).toEqual(pressed);
  });

  it('runs the macro by SW2 when the recognition answers its trigger, and logs it', async () => {
    await withRecordedMacro();
    rig.stub.answers = [trigger];
    expect(await rig.client.simControl(`hold sw2 ${rig.wav}`)).toBe('ok');
    expect(await keysUntil(rig, pressed.length)).toEqual(pressed);
    // The line is logged once the steps have run, so it may come after the last key.
    await expect
      .poll(async () =>
        (await snapshot(rig.client)).logs.some((e) =>
          e.message.startsWith(`语音宏已执行 [浏览器宏] ← 「${trigger}」`),
        ),
      )
      .toBe(true);
  });

  it('runs nothing by SW2 for a macro switched off in the panel, nor with voice macros off, and deletes', async () => {
    const own = {
      id: 'custom-7',
      name: '保存全部',
      enabled: true,
      triggers: ['保存全部'],
      steps: [{ type: 'key_combo', modifiers: ['cmd', 'alt'], key: 's' }],
    };
    const copy = {
      id: 'builtin-copy',
      name: '复制',
      enabled: true,
      triggers: ['复制'],
      steps: [{ type: 'key_combo', modifiers: ['cmd'], key: 'c' }],
    };
    await rig.client.invoke('patch_config', {
      patch: { voice_macros: [own, copy], voice_macros_enabled: true },
    });
    await keys(rig);
    const page = await openMain(rig, 'dark', (p) => p.clock.install());
    await go(page, 'SW2 语音宏');
    const card = page.getByRole('article').filter({ hasText: '保存全部' });
    await card.getByRole('switch', { name: '启用或停用' }).click();
    await expect
      .poll(
        async () =>
          ((await rig.client.readConfig()).voice_macros as { enabled: boolean }[])[0].enabled,
      )
      .toBe(false);
    const sw2 = async (said: string, logged: string) => {
      rig.stub.answers = [said];
      expect(await rig.client.simControl(`hold sw2 ${rig.wav}`)).toBe('ok');
      await expect
        .poll(async () => (await snapshot(rig.client)).logs.some((e) => e.message === logged))
        .toBe(true);
    };
    await sw2('保存全部', '未匹配到语音宏指令: 「保存全部」');
    expect(await keys(rig)).toEqual([]);

    await page.getByRole('switch', { name: '启用 SW2 语音宏' }).click();
    await expect.poll(async () => (await rig.client.readConfig()).voice_macros_enabled).toBe(false);
    await sw2('复制', '语音宏已停用，已忽略 SW2 指令「复制」');
    await page.getByPlaceholder('输入模拟语音文本…').fill('复制');
    await page.getByRole('button', { name: '匹配并执行' }).click();
    await expect.poll(() => toast(page)).toBe('语音宏总开关当前已关闭');
    expect(await warnings(page).textContent()).toBe('语音宏总开关当前已关闭');
    expect(await keys(rig)).toEqual([]);

    // The delete stays armed for 3 s of the page's clock, which stands still for the two clicks.
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
    const remove = card.getByRole('button', { name: '删除', exact: true });
    await remove.click();
    await card.getByRole('button', { name: '确认删除' }).click();
    await expect.poll(() => toast(page)).toBe('已删除指令');
    await expect
      .poll(async () =>
        ((await rig.client.readConfig()).voice_macros as { id: string }[]).map((m) => m.id),
      )
      .toEqual(['builtin-copy']);
  });

  it('resets the list to the 56 built-ins, in the page and on disk', async () => {
    const own = {
      id: 'custom-1',
      name: '只剩这一条',
      enabled: true,
      triggers: ['只剩这一条'],
      steps: [],
    };
    await rig.client.invoke('patch_config', {
      patch: { voice_macros: [own], voice_macros_enabled: false },
    });
    const page = await openMain(rig);
    await go(page, 'SW2 语音宏');
    expect(await page.getByRole('button', { name: /^自定义 \(/ }).textContent()).toBe('自定义 (1)');
    await page.getByRole('button', { name: '恢复默认' }).click();
    await expect.poll(() => page.getByRole('article').count()).toBe(56);
    expect(await page.getByRole('button', { name: /^全部 \(/ }).textContent()).toBe('全部 (56)');
    expect(await page.getByRole('button', { name: /^自定义 \(/ }).textContent()).toBe('自定义 (0)');
    const config = await rig.client.readConfig();
    const list = config.voice_macros as { id: string }[];
    expect(list).toHaveLength(56);
    expect(list.every((m) => m.id.startsWith('builtin-'))).toBe(true);
    expect(config.voice_macros_enabled).toBe(true);
  });

  it.each(['dark', 'light'] as const)(
    'shows the macros page with the built-ins in the %s theme',
    async (scheme) => {
      await shotPage(rig, 'macros', scheme, async (page) => {
        await go(page, 'SW2 语音宏');
        await page.getByRole('article').first().waitFor();
      });
    },
  );
});

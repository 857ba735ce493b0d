import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { demoSnapshot } from '../api/demo';
import type { AppConfig, AppConfigPatch, VoiceMacro } from '../api/types';
import type { PatchSource } from '../app/saveQueue';
import { installFakeBridge, removeFakeBridge, type FakeBridge } from '../testing/fakeBridge';
import VoiceMacrosPanel from './VoiceMacrosPanel';

let bridge: FakeBridge;
beforeEach(() => {
  bridge = installFakeBridge();
});
afterEach(() => {
  cleanup();
  removeFakeBridge();
  vi.useRealTimers();
});

const macros: VoiceMacro[] = [
  {
    id: 'builtin-copy',
    name: '复制',
    enabled: true,
    triggers: ['复制'],
    steps: [{ type: 'key_combo', modifiers: ['cmd'], key: 'c' }],
  },
  {
    id: 'custom-9',
    name: '<img src=x onerror=alert(1)>',
    enabled: true,
    triggers: ['打开{app}'],
    steps: [{ type: 'open_app', app: '{app}' }],
  },
];

// The saves as sent with nothing queued ahead of them: list builders applied to the shown list.
const sent = (patch: PatchSource): AppConfigPatch =>
  typeof patch === 'function' ? patch(undefined) : patch;

function mount(over: Partial<AppConfig> = {}, debugMode = false) {
  const onSaveConfig = vi.fn<(patch: PatchSource, text?: string) => Promise<unknown>>(
    async () => null,
  );
  const onNotify = vi.fn();
  const onResetDefaults = vi.fn();
  const config = {
    ...demoSnapshot().config,
    voice_macros: macros,
    voice_macros_enabled: true,
    ...over,
  };
  render(
    <VoiceMacrosPanel
      config={config}
      debugMode={debugMode}
      saving={false}
      onSaveConfig={onSaveConfig}
      onResetDefaults={onResetDefaults}
      onNotify={onNotify}
    />,
  );
  return { onSaveConfig, onNotify, onResetDefaults };
}

const settle = () => act(async () => {});

describe('VoiceMacrosPanel', () => {
  it('creates a macro from a template with a captured key and saves it first in the list', async () => {
    vi.spyOn(Date, 'now').mockReturnValue(1_700_000_000_000);
    const { onSaveConfig } = mount();
    fireEvent.click(screen.getByRole('button', { name: '新建指令' }));
    fireEvent.click(screen.getByRole('button', { name: '快捷键组合' }));
    fireEvent.change(screen.getByPlaceholderText('复制，拷贝'), {
      target: { value: '截图, 抓图；' },
    });
    fireEvent.click(screen.getByRole('button', { name: '按键盘录入' }));
    expect(screen.getByRole('button', { name: '请按下组合键…' })).toBeTruthy();
    const save = screen.getByRole('button', { name: '保存' });
    const clicked = vi.fn();
    save.addEventListener('keydown', clicked);
    fireEvent.keyDown(save, { key: 'Shift', code: 'ShiftLeft', shiftKey: true });
    fireEvent.keyDown(save, { key: '@', code: 'Digit2', metaKey: true, shiftKey: true });
    expect(clicked).not.toHaveBeenCalled();
    expect(screen.getByRole('button', { name: '按键盘录入' })).toBeTruthy();
    fireEvent.click(save);
    await settle();
    const [source, text] = onSaveConfig.mock.calls[0];
    const patch = sent(source);
    expect(text).toBe('已添加「自定义快捷键」');
    expect(patch.voice_macros?.[0]).toEqual({
      id: 'custom-1700000000000',
      name: '自定义快捷键',
      enabled: true,
      triggers: ['截图', '抓图'],
      steps: [{ type: 'key_combo', modifiers: ['cmd', 'shift'], key: '2' }],
    });
    expect(patch.voice_macros?.slice(1)).toEqual(macros);
    expect(screen.queryByText('新建语音指令')).toBeNull();
  });

  it('refuses a macro without triggers and Escape cancels a capture', async () => {
    const { onSaveConfig, onNotify } = mount();
    fireEvent.click(screen.getByRole('button', { name: '编辑「复制」' }));
    fireEvent.click(screen.getByRole('button', { name: '按键盘录入' }));
    fireEvent.keyDown(window, { key: 'Escape', code: 'Escape' });
    expect(screen.getByRole('button', { name: '按键盘录入' })).toBeTruthy();
    expect((screen.getByLabelText('按键') as HTMLSelectElement).value).toBe('c');
    fireEvent.change(screen.getByPlaceholderText('复制，拷贝'), { target: { value: ' ，、' } });
    fireEvent.click(screen.getByRole('button', { name: '保存' }));
    await settle();
    expect(onNotify).toHaveBeenCalledWith('warm', '请至少填写一个语音触发词');
    expect(onSaveConfig).not.toHaveBeenCalled();
    expect(screen.getByRole('button', { name: '收起「复制」' })).toBeTruthy();
  });

  it('Escape closes the editor without saving: a new one, an edited one, and after a capture took its own Escape', () => {
    const { onSaveConfig } = mount();
    fireEvent.click(screen.getByRole('button', { name: '新建指令' }));
    fireEvent.click(screen.getByRole('button', { name: '快捷短语' }));
    expect(screen.getByText('新建语音指令')).toBeTruthy();
    fireEvent.keyDown(screen.getByLabelText('名称'), { key: 'Escape', code: 'Escape' });
    expect(screen.queryByText('新建语音指令')).toBeNull();

    fireEvent.click(screen.getByRole('button', { name: '编辑「复制」' }));
    fireEvent.change(screen.getByLabelText('名称'), { target: { value: '改过的名字' } });
    // With a modifier it is no close.
    fireEvent.keyDown(window, { key: 'Escape', code: 'Escape', shiftKey: true });
    fireEvent.click(screen.getByRole('button', { name: '按键盘录入' }));
    fireEvent.keyDown(window, { key: 'Escape', code: 'Escape' });
    expect(screen.getByRole('button', { name: '收起「复制」' })).toBeTruthy();
    fireEvent.keyDown(window, { key: 'Escape', code: 'Escape' });
    expect(screen.getByRole('button', { name: '编辑「复制」' })).toBeTruthy();
    expect(screen.queryByLabelText('名称')).toBeNull();
    expect(onSaveConfig).not.toHaveBeenCalled();
  });

  it('gives the focus back to the opener when the editor closes, unless the user moved it elsewhere', async () => {
    mount();
    const edit = screen.getByRole('button', { name: '编辑「复制」' });
    const closes: [string, () => void][] = [
      ['Escape', () => fireEvent.keyDown(window, { key: 'Escape', code: 'Escape' })],
      ['取消', () => fireEvent.click(screen.getByRole('button', { name: '取消' }))],
    ];
    for (const [what, close] of closes) {
      fireEvent.click(edit);
      screen.getByLabelText('名称').focus();
      close();
      expect(screen.queryByLabelText('名称'), what).toBeNull();
      expect(document.activeElement, what).toBe(
        screen.getByRole('button', { name: '编辑「复制」' }),
      );
    }

    // Saved: the save button goes with the editor.
    fireEvent.click(edit);
    screen.getByRole('button', { name: '保存' }).focus();
    fireEvent.click(screen.getByRole('button', { name: '保存' }));
    await settle();
    expect(screen.queryByLabelText('名称')).toBeNull();
    expect(document.activeElement).toBe(edit);

    // A new macro's editor hands the focus to the new-macro button.
    fireEvent.click(screen.getByRole('button', { name: '新建指令' }));
    fireEvent.click(screen.getByRole('button', { name: '快捷短语' }));
    screen.getByLabelText('名称').focus();
    fireEvent.keyDown(screen.getByLabelText('名称'), { key: 'Escape', code: 'Escape' });
    expect(screen.queryByText('新建语音指令')).toBeNull();
    expect(document.activeElement).toBe(screen.getByRole('button', { name: '新建指令' }));

    // Escape typed in the search field closes the editor and leaves the focus there.
    fireEvent.click(edit);
    const search = screen.getByPlaceholderText(/^搜索/);
    search.focus();
    fireEvent.keyDown(search, { key: 'Escape', code: 'Escape' });
    expect(screen.queryByLabelText('名称')).toBeNull();
    expect(document.activeElement).toBe(search);
  });

  it('names each card button after its macro and labels the editor fields', () => {
    mount({}, true);
    const card = screen.getByText('复制').closest('article') as HTMLElement;
    const names = [...card.querySelectorAll('.macro-actions button')].map((b) =>
      b.getAttribute('aria-label'),
    );
    expect(names).toEqual(['启用或停用「复制」', '试运行「复制」', '编辑「复制」', '删除']);
    // The delete button keeps its short name and is described by the macro's name.
    expect(
      within(card).getByRole('button', { name: '删除' }).getAttribute('aria-describedby'),
    ).toBe(card.querySelector('.macro-name')!.id);
    fireEvent.click(within(card).getByRole('button', { name: '编辑「复制」' }));
    expect((screen.getByLabelText('名称') as HTMLInputElement).value).toBe('复制');
    expect((screen.getByLabelText(/^语音触发词/) as HTMLInputElement).value).toBe('复制');
    for (const add of ['+ 打开应用', '+ 输入文字', '+ 等待'])
      fireEvent.click(screen.getByRole('button', { name: add }));
    expect(screen.getByLabelText('2 打开应用').getAttribute('placeholder')).toBe(
      '输入应用名称或路径，例如：微信、VS Code 或 {app}',
    );
    expect(screen.getByLabelText('3 输入文字').getAttribute('placeholder')).toBe(
      '例如：微信 或 {app}',
    );
    expect((screen.getByLabelText('4 等待') as HTMLInputElement).value).toBe('220');
  });

  it('shows provided texts as text, marks dynamic triggers and keeps their trial run off', () => {
    mount({}, true);
    const card = screen.getByText('<img src=x onerror=alert(1)>').closest('article') as HTMLElement;
    expect(card.querySelector('img')).toBeNull();
    expect(within(card).getByText('动态口令')).toBeTruthy();
    expect(within(card).getByText('custom-9 · 1 step')).toBeTruthy();
    expect(
      (within(card).getByRole('button', { name: /^试运行/ }) as HTMLButtonElement).disabled,
    ).toBe(true);
  });

  it('deletes only on a second click within three seconds', async () => {
    vi.useFakeTimers();
    const { onSaveConfig } = mount();
    const del = () => screen.getAllByRole('button', { name: /删除/ })[0];
    fireEvent.click(del());
    expect(del().textContent).toBe('确认删除');
    act(() => vi.advanceTimersByTime(3100));
    fireEvent.click(del());
    expect(onSaveConfig).not.toHaveBeenCalled();
    fireEvent.click(del());
    const [source, text] = onSaveConfig.mock.calls[0];
    expect([sent(source), text]).toEqual([{ voice_macros: [macros[1]] }, '已删除指令']);
  });

  it('runs a macro and tests a sentence through the shell', async () => {
    bridge.answer('execute_voice_macro', () => '已执行「复制」');
    bridge.answer('test_voice_macro_utterance', () => ({
      matched: false,
      executed: false,
      macro_id: null,
      macro_name: null,
      matched_trigger: null,
      resolved_steps: [],
      message: '语音宏总开关当前已关闭',
    }));
    const { onNotify } = mount({}, true);
    fireEvent.click(screen.getByRole('button', { name: '试运行「复制」' }));
    await settle();
    expect(bridge.invoke).toHaveBeenCalledWith('execute_voice_macro', { macroId: 'builtin-copy' });
    expect(onNotify).toHaveBeenCalledWith('ok', '已执行「复制」');
    fireEvent.click(screen.getByRole('button', { name: '匹配并执行' }));
    await settle();
    expect(bridge.invoke).toHaveBeenCalledWith('test_voice_macro_utterance', {
      utterance: 'Command+回车',
      execute: true,
    });
    expect(onNotify).toHaveBeenCalledWith('warm', '语音宏总开关当前已关闭');
    expect(
      screen.getByText('matched=false · executed=false · id=null · trigger=null · steps=0'),
    ).toBeTruthy();
  });

  it.each([
    ['custom', '还没有自定义指令'],
    ['已停用', '没有找到匹配的指令'],
  ])('filter %s with nothing to show says %s', (pill, title) => {
    mount({ voice_macros: [macros[0]] });
    fireEvent.click(screen.getByRole('button', { name: pill === 'custom' ? '自定义 (0)' : pill }));
    expect(screen.getByText(title)).toBeTruthy();
  });
});

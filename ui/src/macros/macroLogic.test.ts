import { describe, expect, it } from 'vitest';
import type { MacroStep, VoiceMacro } from '../api/types';
import { MAC_KEY_LABELS, PC_KEY_LABELS } from '../app/keyLabels';
import {
  captureKeyPress,
  delayMs,
  formatStepChip,
  macroFromTemplate,
  macroName,
  parseTriggers,
  visibleMacros,
  withSavedMacro,
  type KeyPress,
} from './macroLogic';

const press = (key: string, code: string, mods: Partial<KeyPress> = {}): KeyPress => ({
  key,
  code,
  metaKey: false,
  ctrlKey: false,
  altKey: false,
  shiftKey: false,
  ...mods,
});

describe('formatStepChip', () => {
  it.each<[MacroStep, string]>([
    [{ type: 'key_combo', modifiers: ['cmd'], key: 'enter' }, '⌘ + ↵'],
    [{ type: 'key_combo', modifiers: ['ctrl', 'shift'], key: 'return' }, 'Ctrl + ⇧ + ↵'],
    [{ type: 'key_combo', modifiers: ['shift', 'alt'], key: 'Escape' }, '⇧ + ⌥ + Esc'],
    [{ type: 'key_combo', modifiers: [], key: '' }, '空按键'],
    [{ type: 'key_combo', modifiers: ['cmd'], key: '  ' }, '⌘'],
    [{ type: 'key_combo', modifiers: [], key: 'f7' }, 'F7'],
    [{ type: 'key_combo', modifiers: [], key: 'backspace' }, '⌫'],
    [{ type: 'key_combo', modifiers: [], key: 'tab' }, '⇥'],
    [{ type: 'key_combo', modifiers: [], key: 'space' }, 'Space'],
    [{ type: 'key_combo', modifiers: ['cmd'], key: 'win' }, '⌘ + Win'],
    [{ type: 'open_app', app: '微信' }, '打开应用「微信」'],
    [{ type: 'type_text', text: '<b>hi</b>' }, '输入「<b>hi</b>」'],
    [{ type: 'delay', ms: 220 }, '等待 220ms'],
  ])('%j reads %s', (step, text) => expect(formatStepChip(step, MAC_KEY_LABELS)).toBe(text));

  // Off macOS the key-event port sends Control for Command and Super for the key "win": a step
  // reads as what is pressed.
  it.each<[MacroStep, string]>([
    [{ type: 'key_combo', modifiers: ['cmd'], key: 'c' }, 'Ctrl + C'],
    [{ type: 'key_combo', modifiers: [], key: 'win' }, 'Super'],
    [{ type: 'key_combo', modifiers: ['cmd'], key: 'WIN' }, 'Ctrl + Super'],
    [{ type: 'key_combo', modifiers: ['cmd', 'shift'], key: 'escape' }, 'Ctrl + Shift + Esc'],
    [{ type: 'key_combo', modifiers: ['ctrl', 'alt'], key: 'k' }, 'Ctrl + Alt + K'],
    [{ type: 'key_combo', modifiers: ['cmd'], key: '' }, 'Ctrl'],
  ])('off macOS %j reads %s', (step, text) =>
    expect(formatStepChip(step, PC_KEY_LABELS)).toBe(text),
  );
});

describe('captureKeyPress', () => {
  it.each<[string, KeyPress, ReturnType<typeof captureKeyPress>]>([
    ['Escape alone cancels', press('Escape', 'Escape'), { kind: 'cancel' }],
    [
      'Shift alone keeps waiting',
      press('Shift', 'ShiftLeft', { shiftKey: true }),
      { kind: 'ignore' },
    ],
    ['Meta alone keeps waiting', press('Meta', 'MetaLeft', { metaKey: true }), { kind: 'ignore' }],
    [
      'Control alone keeps waiting',
      press('Control', 'ControlLeft', { ctrlKey: true }),
      { kind: 'ignore' },
    ],
    [
      'Command+Shift+2 records the digit, not the shifted character',
      press('@', 'Digit2', { metaKey: true, shiftKey: true }),
      { kind: 'combo', modifiers: ['cmd', 'shift'], key: '2' },
    ],
    [
      'a French layout digit row still gives the digit',
      press('é', 'Digit2'),
      { kind: 'combo', modifiers: [], key: '2' },
    ],
    [
      'a letter by its physical key, whatever the layout',
      press('й', 'KeyQ', { ctrlKey: true }),
      { kind: 'combo', modifiers: ['ctrl'], key: 'q' },
    ],
    [
      'modifier order is cmd, ctrl, alt, shift',
      press('V', 'KeyV', { shiftKey: true, altKey: true, ctrlKey: true, metaKey: true }),
      { kind: 'combo', modifiers: ['cmd', 'ctrl', 'alt', 'shift'], key: 'v' },
    ],
    ['F7 gives f7', press('F7', 'F7'), { kind: 'combo', modifiers: [], key: 'f7' }],
    [
      'F12 gives f12',
      press('F12', 'F12', { altKey: true }),
      { kind: 'combo', modifiers: ['alt'], key: 'f12' },
    ],
    [
      'Escape with a modifier is a key',
      press('Escape', 'Escape', { shiftKey: true }),
      { kind: 'combo', modifiers: ['shift'], key: 'escape' },
    ],
    [
      'Enter',
      press('Enter', 'Enter', { metaKey: true }),
      { kind: 'combo', modifiers: ['cmd'], key: 'enter' },
    ],
    ['space bar', press(' ', 'Space'), { kind: 'combo', modifiers: [], key: 'space' }],
    ['arrow', press('ArrowLeft', 'ArrowLeft'), { kind: 'combo', modifiers: [], key: 'left' }],
    ['page down', press('PageDown', 'PageDown'), { kind: 'combo', modifiers: [], key: 'pagedown' }],
    ['delete', press('Delete', 'Delete'), { kind: 'combo', modifiers: [], key: 'delete' }],
    [
      'a punctuation key by its character',
      press('[', 'BracketLeft'),
      { kind: 'combo', modifiers: [], key: '[' },
    ],
    ['an unnamed key is ignored', press('CapsLock', 'CapsLock'), { kind: 'ignore' }],
    ['F13 is not a function key here', press('F13', 'F13'), { kind: 'ignore' }],
  ])('%s', (_, input, outcome) => expect(captureKeyPress(input)).toEqual(outcome));
});

describe('parseTriggers and macroName', () => {
  it('splits at every separator and drops blanks', () => {
    expect(parseTriggers('复制, 拷贝；copy、 ')).toEqual(['复制', '拷贝', 'copy']);
    expect(parseTriggers(' ,，;')).toEqual([]);
  });
  it.each([
    ['  打开 ', ['x'], '打开'],
    ['', ['打开微信'], '打开微信'],
    ['   ', [], '未命名指令'],
  ])('name %j with %j is %s', (name, triggers, expected) =>
    expect(macroName(name, triggers)).toBe(expected),
  );
});

const macro = (
  id: string,
  name: string,
  enabled: boolean,
  triggers: string[],
  steps: MacroStep[] = [],
): VoiceMacro => ({
  id,
  name,
  enabled,
  triggers,
  steps,
});

describe('visibleMacros', () => {
  const list = [
    macro(
      'builtin-copy',
      '复制',
      true,
      ['复制'],
      [{ type: 'key_combo', modifiers: ['cmd'], key: 'c' }],
    ),
    macro(
      'builtin-send',
      '发送',
      false,
      ['发送'],
      [{ type: 'key_combo', modifiers: ['cmd'], key: 'enter' }],
    ),
    macro('custom-1', 'Open Mail', true, ['打开邮件'], [{ type: 'open_app', app: 'Mail' }]),
    macro('custom-2', '签名', false, ['签名'], [{ type: 'type_text', text: 'Best' }]),
  ];
  const ids = (f: Parameters<typeof visibleMacros>[1], s: string) =>
    visibleMacros(list, f, s, MAC_KEY_LABELS).map((m) => m.id);
  it.each<[Parameters<typeof visibleMacros>[1], string, string[]]>([
    ['all', '', ['builtin-copy', 'builtin-send', 'custom-1', 'custom-2']],
    ['custom', '', ['custom-1', 'custom-2']],
    ['builtin', '', ['builtin-copy', 'builtin-send']],
    ['disabled', '', ['builtin-send', 'custom-2']],
    ['all', '  OPEN ', ['custom-1']],
    ['all', '⌘ + ↵', ['builtin-send']],
    ['all', '打开应用「mail', ['custom-1']],
    ['disabled', '签', ['custom-2']],
    ['disabled', '复制', []],
  ])('filter %s search %j', (filter, search, expected) =>
    expect(ids(filter, search)).toEqual(expected),
  );

  it('finds a step by the key names the user sees off macOS', () => {
    expect(visibleMacros(list, 'all', 'ctrl + c', PC_KEY_LABELS).map((m) => m.id)).toEqual([
      'builtin-copy',
    ]);
    expect(visibleMacros(list, 'all', '⌘', PC_KEY_LABELS)).toEqual([]);
  });
});

describe('editing helpers', () => {
  it('templates keep the id of the moment they were chosen', () => {
    const m = macroFromTemplate('shortcut', 1_700_000_000_123);
    expect(m).toEqual({
      id: 'custom-1700000000123',
      name: '自定义快捷键',
      enabled: true,
      triggers: ['发送'],
      steps: [{ type: 'key_combo', modifiers: ['cmd'], key: 'enter' }],
    });
    expect(macroFromTemplate('app', 5).steps).toEqual([{ type: 'open_app', app: '飞书' }]);
  });
  it.each([
    ['', 0],
    ['abc', 0],
    ['-40', 0],
    ['260', 260],
  ])('delay %j stores %d', (typed, ms) => expect(delayMs(typed)).toBe(ms));
  it('puts a new macro first and replaces an edited one in place', () => {
    const a = macro('a', 'A', true, ['a']);
    const b = macro('b', 'B', true, ['b']);
    const n = macro('n', 'N', true, ['n']);
    expect(withSavedMacro([a, b], n, true).map((m) => m.id)).toEqual(['n', 'a', 'b']);
    expect(withSavedMacro([a, b], { ...a, name: 'A2' }, false).map((m) => m.name)).toEqual([
      'A2',
      'B',
    ]);
  });
});

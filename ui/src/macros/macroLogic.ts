// The voice-macro panel's pure rules: step texts, key capture, trigger parsing, list filtering.
import type { KeyModifier, MacroStep, VoiceMacro } from '../api/types';
import { HOST_KEY_LABELS, type KeyLabels } from '../app/keyLabels';

export type MacroFilter = 'all' | 'custom' | 'builtin' | 'disabled';

const letterKeys = 'cvxzaswtfkpbiunrqmhl'
  .split('')
  .map((k) => ({ value: k, label: k.toUpperCase() }));

export const KEY_CHOICES: readonly { value: string; label: string }[] = [
  ...letterKeys,
  { value: 'space', label: 'Space (空格)' },
  { value: 'enter', label: 'Enter (回车)' },
  { value: 'tab', label: 'Tab' },
  { value: 'escape', label: 'Escape (Esc)' },
  { value: 'backspace', label: 'Backspace' },
  { value: 'delete', label: 'Delete' },
  { value: 'up', label: '↑ 上' },
  { value: 'down', label: '↓ 下' },
  { value: 'left', label: '← 左' },
  { value: 'right', label: '→ 右' },
  { value: 'home', label: 'Home' },
  { value: 'end', label: 'End' },
  { value: 'pageup', label: 'PageUp' },
  { value: 'pagedown', label: 'PageDown' },
  { value: '4', label: '4' },
  { value: '3', label: '3' },
  { value: '0', label: '0' },
  { value: '=', label: '= / +' },
  { value: '-', label: '-' },
  { value: '[', label: '[' },
  { value: ']', label: ']' },
  { value: '.', label: '.' },
  { value: 'f4', label: 'F4' },
  { value: 'f5', label: 'F5' },
  { value: 'f11', label: 'F11' },
  { value: 'win', label: 'Win / Super' },
];

const keyGlyphs: Record<string, string> = {
  space: 'Space',
  enter: '↵',
  return: '↵',
  escape: 'Esc',
  backspace: '⌫',
  tab: '⇥',
};

/** The one-line text of a step, with the modifiers named as this platform's keyboard names them. */
export function formatStepChip(step: MacroStep, keys: KeyLabels = HOST_KEY_LABELS): string {
  switch (step.type) {
    case 'key_combo': {
      const parts = step.modifiers.map((m) => keys.modifier[m] ?? m);
      if (step.key.trim() !== '') {
        const key = step.key.toLowerCase();
        parts.push(key === 'win' ? keys.winKey : (keyGlyphs[key] ?? step.key.toUpperCase()));
      }
      return parts.length > 0 ? parts.join(' + ') : '空按键';
    }
    case 'open_app':
      return `打开应用「${step.app}」`;
    case 'type_text':
      return `输入「${step.text}」`;
    case 'delay':
      return `等待 ${step.ms}ms`;
  }
}

/** The parts of a key press that capture looks at (a subset of KeyboardEvent). */
export interface KeyPress {
  key: string;
  code: string;
  metaKey: boolean;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

export type CaptureOutcome =
  | { kind: 'cancel' }
  | { kind: 'ignore' }
  | { kind: 'combo'; modifiers: KeyModifier[]; key: string };

const namedKeys: Record<string, string> = {
  Enter: 'enter',
  ' ': 'space',
  Spacebar: 'space',
  Tab: 'tab',
  Escape: 'escape',
  Backspace: 'backspace',
  Delete: 'delete',
  ArrowUp: 'up',
  ArrowDown: 'down',
  ArrowLeft: 'left',
  ArrowRight: 'right',
  PageUp: 'pageup',
  PageDown: 'pagedown',
  Home: 'home',
  End: 'end',
};
const modifierKeys = new Set(['Meta', 'Control', 'Alt', 'Shift', 'OS', 'AltGraph']);

function captureKeyName(press: KeyPress): string | null {
  const letter = /^Key([A-Z])$/.exec(press.code);
  if (letter) return letter[1].toLowerCase();
  const digit = /^Digit([0-9])$/.exec(press.code);
  if (digit) return digit[1];
  if (/^F([1-9]|1[0-2])$/.test(press.key)) return press.key.toLowerCase();
  if (press.code === 'Space') return 'space';
  const named = namedKeys[press.key];
  if (named) return named;
  if ([...press.key].length === 1) return press.key.toLowerCase();
  return null;
}

/** What a key press does to a running capture. */
export function captureKeyPress(press: KeyPress): CaptureOutcome {
  const modifiers: KeyModifier[] = [];
  if (press.metaKey) modifiers.push('cmd');
  if (press.ctrlKey) modifiers.push('ctrl');
  if (press.altKey) modifiers.push('alt');
  if (press.shiftKey) modifiers.push('shift');
  if (press.key === 'Escape' && modifiers.length === 0) return { kind: 'cancel' };
  if (modifierKeys.has(press.key)) return { kind: 'ignore' };
  const key = captureKeyName(press);
  return key === null ? { kind: 'ignore' } : { kind: 'combo', modifiers, key };
}

/** The trigger list of a trigger text: split at ASCII and full-width separators, trimmed. */
export function parseTriggers(text: string): string[] {
  return text
    .split(/[,，、;；]/)
    .map((t) => t.trim())
    .filter((t) => t !== '');
}

export const joinTriggers = (triggers: string[]) => triggers.join('，');

/** The saved name: the trimmed name, else the first trigger, else a placeholder. */
export function macroName(name: string, triggers: string[]): string {
  return name.trim() || triggers[0] || '未命名指令';
}

export const isBuiltin = (macro: VoiceMacro) => macro.id.startsWith('builtin-');
export const isDynamic = (macro: VoiceMacro) => macro.triggers.some((t) => t.includes('{'));

/** The macros the list shows for a filter and a search text, in list order. */
export function visibleMacros(
  macros: VoiceMacro[],
  filter: MacroFilter,
  search: string,
  keys: KeyLabels = HOST_KEY_LABELS,
): VoiceMacro[] {
  const needle = search.trim().toLowerCase();
  return macros.filter((macro) => {
    if (filter === 'custom' && isBuiltin(macro)) return false;
    if (filter === 'builtin' && !isBuiltin(macro)) return false;
    if (filter === 'disabled' && macro.enabled) return false;
    if (needle === '') return true;
    return (
      macro.name.toLowerCase().includes(needle) ||
      macro.triggers.some((t) => t.toLowerCase().includes(needle)) ||
      macro.steps.some((s) => formatStepChip(s, keys).toLowerCase().includes(needle))
    );
  });
}

/** The filter pills with their counts. */
export function filterChoices(macros: VoiceMacro[]): { value: MacroFilter; label: string }[] {
  const custom = macros.filter((m) => !isBuiltin(m)).length;
  return [
    { value: 'all', label: `全部 (${macros.length})` },
    { value: 'custom', label: `自定义 (${custom})` },
    { value: 'builtin', label: `内置 (${macros.length - custom})` },
    { value: 'disabled', label: '已停用' },
  ];
}

export type TemplateKind = 'shortcut' | 'app' | 'text';

/** A new enabled macro from a template; its id fixes the moment the template was chosen. */
export function macroFromTemplate(kind: TemplateKind, nowMs: number): VoiceMacro {
  const base = { id: `custom-${nowMs}`, enabled: true };
  switch (kind) {
    case 'shortcut':
      return {
        ...base,
        name: '自定义快捷键',
        triggers: ['发送'],
        steps: [{ type: 'key_combo', modifiers: ['cmd'], key: 'enter' }],
      };
    case 'app':
      return {
        ...base,
        name: '打开应用',
        triggers: ['打开飞书'],
        steps: [{ type: 'open_app', app: '飞书' }],
      };
    case 'text':
      return {
        ...base,
        name: '常用短语',
        triggers: ['输入邮箱'],
        steps: [{ type: 'type_text', text: 'name@example.com' }],
      };
  }
}

/** A delay field's number: the typed value, 0 when empty or not a number, never below 0. */
export function delayMs(typed: string): number {
  const n = Number(typed);
  return typed.trim() === '' || !Number.isFinite(n) ? 0 : Math.max(0, n);
}

/** The list after saving the working copy: a new macro goes to the front, an edited one in place. */
export function withSavedMacro(
  macros: VoiceMacro[],
  macro: VoiceMacro,
  isNew: boolean,
): VoiceMacro[] {
  return isNew ? [macro, ...macros] : macros.map((m) => (m.id === macro.id ? macro : m));
}

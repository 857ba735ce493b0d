import { cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { VoiceMacro } from '../api/types';
import { MacroEditor, type MacroEditorProps } from './MacroEditor';

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const macro = (name: string): VoiceMacro => ({
  id: 'custom-1',
  name,
  enabled: true,
  triggers: ['截图'],
  steps: [{ type: 'key_combo', modifiers: ['cmd'], key: 'c' }],
});

describe('the key capture of the macro editor', () => {
  it('adds its window listeners once per capture and hands the combo to the latest draft', () => {
    const adds = vi.spyOn(window, 'addEventListener');
    const removes = vi.spyOn(window, 'removeEventListener');
    const onDraft = vi.fn();
    const onCapture = vi.fn();
    const props = (name: string, capturing: number | null): MacroEditorProps => ({
      draft: macro(name),
      triggerText: name,
      debugMode: false,
      saving: false,
      capturing,
      onDraft,
      onTriggerText: () => {},
      onCapture,
      onSave: () => {},
      onCancel: () => {},
    });
    const counted = (spy: typeof adds, type: string) =>
      spy.mock.calls.filter(([t]) => t === type).length;
    const { rerender } = render(<MacroEditor {...props('截图', 0)} />);
    for (const name of ['截图一', '截图二', '截图三'])
      rerender(<MacroEditor {...props(name, 0)} />);
    expect([counted(adds, 'keydown'), counted(adds, 'mousedown')]).toEqual([1, 1]);
    expect(counted(removes, 'keydown')).toBe(0);

    fireEvent.keyDown(document.body, { key: 's', code: 'KeyS', metaKey: true, shiftKey: true });
    expect(onDraft).toHaveBeenLastCalledWith({
      ...macro('截图三'),
      steps: [{ type: 'key_combo', modifiers: ['cmd', 'shift'], key: 's' }],
    });
    expect(onCapture).toHaveBeenLastCalledWith(null);

    rerender(<MacroEditor {...props('截图三', null)} />);
    expect([counted(removes, 'keydown'), counted(removes, 'mousedown')]).toEqual([1, 1]);
    onDraft.mockClear();
    fireEvent.keyDown(document.body, { key: 'x', code: 'KeyX', metaKey: true });
    expect(onDraft).not.toHaveBeenCalled();
  });
});

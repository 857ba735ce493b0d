import { cleanup, fireEvent, render, renderHook } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { useDebugShortcut } from './useDebugShortcut';

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const press = (
  target: Element | Window,
  init: KeyboardEventInit = { key: 'D', ctrlKey: true, shiftKey: true },
) => fireEvent.keyDown(target, init);

describe('useDebugShortcut', () => {
  it('toggles from the latest mode, with one window listener across renders', () => {
    const adds = vi.spyOn(window, 'addEventListener');
    const toggle = vi.fn();
    const { rerender } = renderHook(({ debug }) => useDebugShortcut(true, debug, toggle), {
      initialProps: { debug: false },
    });
    press(window);
    rerender({ debug: true });
    rerender({ debug: true });
    press(document.body, { key: 'd', metaKey: true, shiftKey: true });
    expect(toggle.mock.calls).toEqual([[true], [false]]);
    expect(adds.mock.calls.filter(([type]) => type === 'keydown')).toHaveLength(1);
  });

  it.each([
    ['a text field', '<input type="text" />', false],
    ['a text area', '<textarea></textarea>', false],
    ['a select box', '<select><option>a</option></select>', false],
    ['a button', '<button type="button">b</button>', true],
  ])('with focus in %s the shortcut toggles: %s', (_name, html, toggles) => {
    const toggle = vi.fn();
    renderHook(() => useDebugShortcut(true, false, toggle));
    const { container } = render(<div dangerouslySetInnerHTML={{ __html: html }} />);
    const field = container.firstElementChild!.firstElementChild as HTMLElement;
    field.focus();
    press(field);
    expect(toggle).toHaveBeenCalledTimes(toggles ? 1 : 0);
  });

  it('before the first snapshot it only suppresses the key', () => {
    const toggle = vi.fn();
    renderHook(() => useDebugShortcut(false, false, toggle));
    expect(press(window)).toBe(false);
    expect(toggle).not.toHaveBeenCalled();
    expect(press(window, { key: 'd', ctrlKey: true })).toBe(true);
  });
});

import { describe, expect, it } from 'vitest';
import { keyLabelsFor, MAC_KEY_LABELS, PC_KEY_LABELS } from './keyLabels';

describe('keyLabelsFor', () => {
  it.each([
    ['a Mac web view', { platform: 'MacIntel' }, MAC_KEY_LABELS],
    [
      'a Chromium on macOS',
      { platform: 'MacIntel', userAgentData: { platform: 'macOS' } },
      MAC_KEY_LABELS,
    ],
    ['an X11 web view', { platform: 'Linux x86_64' }, PC_KEY_LABELS],
    [
      'a Chromium on Linux',
      { platform: 'Linux x86_64', userAgentData: { platform: 'Linux' } },
      PC_KEY_LABELS,
    ],
    ['Windows', { platform: 'Win32' }, PC_KEY_LABELS],
    ['a navigator that names no platform', { platform: '' }, PC_KEY_LABELS],
    ['no navigator', undefined, PC_KEY_LABELS],
  ])('%s', (_, nav, labels) => expect(keyLabelsFor(nav)).toBe(labels));

  it('names the shortcut and the pills by the keys this platform reads and sends', () => {
    expect(MAC_KEY_LABELS.debugShortcut).toBe('⌘⇧D');
    expect(PC_KEY_LABELS.debugShortcut).toBe('Ctrl+Shift+D');
    // The X11 key-event port: Command and Control as Control, Option as Alt, the key "win" as
    // Super.
    expect(PC_KEY_LABELS.modifier).toEqual({
      cmd: 'Ctrl',
      ctrl: 'Ctrl',
      alt: 'Alt',
      shift: 'Shift',
    });
    expect(PC_KEY_LABELS.winKey).toBe('Super');
    expect(MAC_KEY_LABELS.winKey).toBe('Win');
    expect(MAC_KEY_LABELS.pills.map((p) => p.label)).toEqual([
      '⌘ Cmd',
      '⌃ Ctrl',
      '⌥ Alt',
      '⇧ Shift',
    ]);
    // Both sets offer the same stored modifiers in the same order.
    expect(PC_KEY_LABELS.pills.map((p) => p.value)).toEqual(
      MAC_KEY_LABELS.pills.map((p) => p.value),
    );
  });
});

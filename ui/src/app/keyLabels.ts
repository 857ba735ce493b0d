// The names of the keys a macro step presses and of the debug-mode shortcut, as the keyboard of
// the platform this page runs on has them.
//
// Platform departure: stored macros name the Mac's modifiers (`cmd`, `ctrl`, `alt`, `shift`) and
// the Mac texts name them "⌘", "⌥", "⇧". Off macOS the key-event port sends Control for both
// Command and Control (so a stored "cmd + c" copies), Alt for Option, Super for the key "win"
// (the Mac's Command key as a key of its own, the Windows-logo key of a PC keyboard), and the
// debug shortcut is read as Control+Shift+D; the labels there name those keys, so the step and
// the shortcut read as what the user presses and the target application receives. The stored
// names stay as they are.
//
// The snapshot's permission probe reports "macos" on every platform, so the platform comes from
// the web view's own navigator.
import type { KeyModifier } from '../api/types';

export interface KeyLabels {
  /** A modifier in a step's one-line text. */
  modifier: Record<KeyModifier, string>;
  /** The key "win" in a step's one-line text. */
  winKey: string;
  /** The modifier pills of a key-combination step, in pill order. */
  pills: readonly { value: KeyModifier; label: string }[];
  /** The debug-mode shortcut. */
  debugShortcut: string;
}

export const MAC_KEY_LABELS: KeyLabels = {
  modifier: { cmd: '⌘', ctrl: 'Ctrl', alt: '⌥', shift: '⇧' },
  winKey: 'Win',
  pills: [
    { value: 'cmd', label: '⌘ Cmd' },
    { value: 'ctrl', label: '⌃ Ctrl' },
    { value: 'alt', label: '⌥ Alt' },
    { value: 'shift', label: '⇧ Shift' },
  ],
  debugShortcut: '⌘⇧D',
};

export const PC_KEY_LABELS: KeyLabels = {
  modifier: { cmd: 'Ctrl', ctrl: 'Ctrl', alt: 'Alt', shift: 'Shift' },
  winKey: 'Super',
  pills: [
    // The stored Command modifier, which is pressed here as Control.
    { value: 'cmd', label: 'Ctrl (⌘)' },
    { value: 'ctrl', label: 'Ctrl' },
    { value: 'alt', label: 'Alt' },
    { value: 'shift', label: 'Shift' },
  ],
  debugShortcut: 'Ctrl+Shift+D',
};

interface PlatformNavigator {
  platform?: string;
  userAgentData?: { platform?: string };
}

/** The labels for a navigator: the Mac's when it reports macOS, the PC's otherwise. */
export function keyLabelsFor(nav: PlatformNavigator | undefined): KeyLabels {
  const platform = nav?.userAgentData?.platform || nav?.platform || '';
  return /^mac/i.test(platform) ? MAC_KEY_LABELS : PC_KEY_LABELS;
}

/** The labels of the platform this page runs on. */
export const HOST_KEY_LABELS: KeyLabels = keyLabelsFor(
  typeof navigator === 'undefined' ? undefined : navigator,
);

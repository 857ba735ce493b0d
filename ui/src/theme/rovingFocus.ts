// One Tab stop per group of radios or tabs; the arrow keys move the focus and the choice within it.
import type { KeyboardEvent } from 'react';

/**
 * The index the key moves to, or null when the key does not move: Left and Right (also Up and
 * Down in radio groups) step with wrap-around, Home and End go to the ends.
 */
export function arrowTarget(
  key: string,
  index: number,
  count: number,
  upDown: boolean,
): number | null {
  if (count === 0) return null;
  if (key === 'ArrowRight' || (upDown && key === 'ArrowDown')) return (index + 1) % count;
  if (key === 'ArrowLeft' || (upDown && key === 'ArrowUp')) return (index - 1 + count) % count;
  if (key === 'Home') return 0;
  if (key === 'End') return count - 1;
  return null;
}

/** The chosen item takes the group's Tab stop; with none chosen, the first one does. */
export function rovingTabIndex(index: number, chosen: number): 0 | -1 {
  return index === (chosen < 0 ? 0 : chosen) ? 0 : -1;
}

/** A key handler for the group's container: it focuses and chooses the item the key moves to. */
export function rovingKeyDown(role: 'radio' | 'tab', onChoose: (index: number) => void) {
  return (event: KeyboardEvent<HTMLElement>) => {
    const items = Array.from(event.currentTarget.querySelectorAll<HTMLElement>(`[role="${role}"]`));
    const index = items.indexOf(event.target as HTMLElement);
    if (index < 0) return;
    const next = arrowTarget(event.key, index, items.length, role === 'radio');
    if (next === null) return;
    event.preventDefault();
    items[next].focus();
    if (next !== index) onChoose(next);
  };
}

// Which HUD state the page draws, as states arrive faster than a loaded page paints: every change
// of what the capsule shows (its phase, mode, word or note) stays on screen for at least one
// painted frame before the next one replaces it, so no phase of a recording is skipped on the way
// to its end; states that only move the levels and the timer replace each other at once.
import type { HudState } from '../api/types';

export interface HudDrawing {
  /** The state drawn, or to be drawn by the next frame; null: nothing (the window is away). */
  shown: HudState | null;
  /** Whether a frame has been painted with the shown state's look. */
  painted: boolean;
  /** Later looks waiting for their turn, each with its latest state. */
  waiting: HudState[];
}

export const nothingDrawn: HudDrawing = { shown: null, painted: false, waiting: [] };

/**
 * What the capsule's look depends on; the levels and the timer are drawn in place. The number of
 * bars is part of it: the last eight levels, or more bars for none.
 */
export function lookOf(hud: HudState): string {
  return JSON.stringify([
    hud.phase,
    hud.mode,
    hud.text,
    hud.note,
    Math.min(hud.waveform.length, 8),
  ]);
}

export const sameLook = (a: HudState, b: HudState) => lookOf(a) === lookOf(b);

/** The view's initial state stands in until the shell's first: nothing waits for it. */
export function initialDrawing(initial: HudState): HudDrawing {
  return { shown: initial, painted: true, waiting: [] };
}

/**
 * Takes a state from the shell. With nothing drawn (the window was put away), one that is not to
 * be seen is not drawn either.
 */
export function accept(drawing: HudDrawing, next: HudState): HudDrawing {
  const { shown, painted, waiting } = drawing;
  if (shown === null) return next.visible ? { shown: next, painted: false, waiting: [] } : drawing;
  const last = waiting.at(-1);
  if (last !== undefined)
    return {
      ...drawing,
      waiting: sameLook(last, next) ? [...waiting.slice(0, -1), next] : [...waiting, next],
    };
  if (sameLook(shown, next)) return { ...drawing, shown: next };
  if (!painted) return { ...drawing, waiting: [next] };
  return { shown: next, painted: false, waiting: [] };
}

/** A frame has been painted with the shown look: the next waiting one takes its place. */
export function framePainted(drawing: HudDrawing): HudDrawing {
  const [next, ...rest] = drawing.waiting;
  if (next === undefined) return drawing.painted ? drawing : { ...drawing, painted: true };
  return { shown: next, painted: false, waiting: rest };
}

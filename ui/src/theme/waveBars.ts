export interface WaveBar {
  /** Height in percent with one decimal, e.g. "42.5%". */
  height: string;
  opacity: number;
}

const defaultBars = 32;

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));

/**
 * The bars of a wave meter: an envelope that is highest in the middle shapes the live levels;
 * an idle meter ignores the levels and shows a quiet ripple.
 */
export function waveBars(values: readonly number[], active: boolean, compact: boolean): WaveBar[] {
  const levels = values.length > 0 ? values : new Array<number>(defaultBars).fill(0);
  const n = levels.length;
  return levels.map((value, i) => {
    const position = n > 1 ? i / (n - 1) : 0.5;
    const envelope = 0.42 + 0.58 * Math.sin(position * Math.PI);
    const height = active
      ? clamp(value * 100 * envelope + 10, 12, 100)
      : compact
        ? 14 + 4 * Math.sin(0.65 * i)
        : 10 + 5 * Math.sin(0.55 * i);
    const opacity = active ? 0.45 + 0.55 * envelope : 0.22 + 0.16 * envelope;
    return { height: `${height.toFixed(1)}%`, opacity: Number(opacity.toFixed(3)) };
  });
}

import { describe, expect, it } from 'vitest';
import { waveBars } from './waveBars';

const heights = (values: number[], active: boolean, compact = false) =>
  waveBars(values, active, compact).map((bar) => bar.height);

describe('waveBars', () => {
  it.each([
    ['an empty list draws 32 bars', [], true, false, 32],
    ['one bar per value', [0.5, 0.5, 0.5], true, false, 3],
    ['48 values', new Array(48).fill(0.3), false, true, 48],
  ])('%s', (_case, values, active, compact, count) => {
    expect(waveBars(values, active, compact)).toHaveLength(count);
  });

  it.each([
    [
      'all zeros clamp up to 12%',
      new Array(5).fill(0),
      ['12.0%', '12.0%', '12.0%', '12.0%', '12.0%'],
    ],
    ['full values clamp down to 100%', [1, 1, 1], ['52.0%', '100.0%', '52.0%']],
    ['a single value sits at the envelope peak', [0.5], ['60.0%']],
    ['values shaped by the envelope', [0.5, 0.5, 0.5], ['31.0%', '60.0%', '31.0%']],
    ['an empty active meter is flat at 12%', [], new Array(32).fill('12.0%')],
  ])('active: %s', (_case, values, expected) => {
    expect(heights(values, true)).toEqual(expected);
  });

  it('active opacity follows the envelope', () => {
    expect(waveBars([0, 0, 0], true, false).map((bar) => bar.opacity)).toEqual([0.681, 1, 0.681]);
  });

  it.each([
    ['full size', false, ['10.0%', '12.6%', '14.5%']],
    ['compact', true, ['14.0%', '16.4%', '17.9%']],
  ])('idle %s ignores the values', (_case, compact, expected) => {
    expect(heights([0.9, 0.1, 0.7], false, compact)).toEqual(expected);
    expect(heights([0, 0, 0], false, compact)).toEqual(expected);
  });

  it('idle opacity is quiet', () => {
    expect(waveBars([1], false, false)[0].opacity).toBe(0.38);
  });
});

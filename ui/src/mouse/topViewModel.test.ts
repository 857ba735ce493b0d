import { describe, expect, it } from 'vitest';
import type { ChannelId } from './mouseModel';
import {
  dialTicks,
  keyShift,
  KEYS,
  listenScales,
  topViewLook,
  type TopViewInput,
} from './topViewModel';

const input = (over: Partial<TopViewInput> = {}): TopViewInput => ({
  active: [],
  status: 'connected',
  charging: false,
  focusPart: null,
  pointer: { x: 0, y: 0, active: false },
  isOverview: false,
  ...over,
});
const active = (...channels: ChannelId[]) => input({ active: channels });

describe('topViewLook', () => {
  it.each([
    ['idle and connected', input(), [], 'accent', 'ink', -13, 0],
    ['disconnected', input({ status: 'disconnected' }), [], 'ink', 'ink', -13, 0],
    ['connecting', input({ status: 'connecting' }), [], 'warm', 'ink', -13, 0],
    ['recording', input({ status: 'recording' }), ['sw1'], 'accent', 'accent', -13, 0],
    ['SW2 held', active('sw2'), ['sw2'], 'warm', 'warm', -13, 0],
    ['SW1 and SW2 held', active('sw1', 'sw2'), ['sw1', 'sw2'], 'warm', 'accent', -13, 0],
    ['left click', active('left'), [], 'accent', 'ink', -14.25, 2.5],
    ['right click', active('right'), [], 'accent', 'ink', -11.75, 2.5],
    ['middle click', active('middle'), ['dial'], 'accent', 'ink', -13, 2.5],
    [
      'the rocker in focus',
      input({ focusPart: 'rocker' }),
      ['sw3', 'sw4'],
      'accent',
      'ink',
      -13,
      0,
    ],
    ['charging', input({ charging: true }), ['tail'], 'accent', 'ink', -13, 0],
  ] as const)('%s', (_name, given, litKeys, statusTone, outlineTone, tilt, drop) => {
    const look = topViewLook(given);
    const lit = Object.entries(look.lit)
      .filter(([, on]) => on)
      .map(([key]) => key);
    expect(lit.sort()).toEqual([...litKeys].sort());
    expect(look.statusTone).toBe(statusTone);
    expect(look.outlineTone).toBe(outlineTone);
    expect(look.tilt).toBe(tilt);
    expect(look.drop).toBe(drop);
  });

  it('listening scales with the audio level up to its limits', () => {
    const scales = (given: TopViewInput, level: number) =>
      listenScales(topViewLook(given).listening, level);
    expect(scales(active('sw1'), 0).haloScale).toBe(1);
    expect(scales(input({ active: ['sw1'] }), 0.5).listenScale).toBeCloseTo(1.29);
    const loud = scales(input({ active: ['sw1'] }), 5);
    expect([loud.listenScale, loud.haloScale]).toEqual([1.42, 1.12]);
    expect(scales(input({}), 0.5).haloScale).toBeNull();
    expect(scales(input({ status: 'recording' }), 0.5).haloScale).toBeCloseTo(1.08);
  });

  it.each([
    [
      'hidden without a press or a live pointer',
      input({ pointer: { x: 1, y: 0, active: true } }),
      null,
    ],
    [
      'a live pointer on the overview, kept within the glass',
      input({ isOverview: true, pointer: { x: 2, y: -0.5, active: true } }),
      { cx: 167.5, cy: 104.5, r: 3.2, opacity: 0.24 },
    ],
    ['a middle press', active('middle'), { cx: 141.5, cy: 117.5, r: 5.2, opacity: 0.72 }],
  ] as const)('pointer: %s', (_name, given, expected) =>
    expect(topViewLook(given).pointer).toEqual(expected),
  );

  it('a pressed key moves into the body; the tail key never moves', () => {
    const pressed = topViewLook(active('sw1', 'sw2', 'sw3', 'sw4'));
    expect(KEYS.map((key) => keyShift(key.lit, pressed))).toEqual([
      'translateX(-1.4px)',
      'translateX(-1.4px)',
      'translateY(1.3px)',
      'translateX(1.3px)',
      undefined,
    ]);
    expect(KEYS.map((key) => keyShift(key.lit, topViewLook(input())))).toEqual(
      KEYS.map(() => undefined),
    );
  });
});

describe('dialTicks', () => {
  it('72 ticks, every sixth major; lit ticks all at 0.9, unlit ones fade', () => {
    const lit = dialTicks(true);
    expect(lit).toHaveLength(72);
    expect(lit.filter((tick) => tick.strokeWidth === 1.1)).toHaveLength(12);
    expect(new Set(lit.map((tick) => tick.opacity))).toEqual(new Set([0.9]));
    const unlit = dialTicks(false);
    // The upper left (315°) is the brightest, the lower right the faintest.
    expect(unlit[63].opacity).toBeCloseTo(0.24);
    expect(unlit[27].opacity).toBeCloseTo(0.0096);
    expect(unlit[0].x1).toBeCloseTo(202);
  });
});

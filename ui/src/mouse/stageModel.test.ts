import { describe, expect, it } from 'vitest';
import type { ChannelId } from './mouseModel';
import {
  backgroundKey,
  chargeLight,
  stageSize,
  stepChannelLights,
  sweepOpacity,
  type StageFrameInput,
} from './stageModel';

const size = { W: 1000, H: 500 };
const input = (over: Partial<StageFrameInput> = {}): StageFrameInput => ({
  status: 'connected',
  activeChannels: [],
  audioLevel: 0,
  usbCharging: false,
  isOverview: true,
  light: false,
  still: false,
  t: 2,
  ...over,
});
const lit = (given: StageFrameInput, glow: Record<string, number> = {}) =>
  stepChannelLights(glow, given, size).lights.map((light) => light.id);

describe('stepChannelLights', () => {
  it.each([
    ['idle', input(), []],
    ['recording lights SW1 without a press', input({ status: 'recording' }), ['sw1']],
    ['SW2 held', input({ activeChannels: ['sw2'] }), ['sw2']],
    ['a click with SW3', input({ activeChannels: ['left', 'sw3'] }), ['left', 'sw3']],
  ] as const)('%s', (_name, given, expected: readonly ChannelId[]) =>
    expect(lit(given)).toEqual(expected),
  );

  it('the first frame of SW1 while recording, on the overview in the dark theme', () => {
    const { glow, lights } = stepChannelLights({}, input({ status: 'recording' }), size);
    expect(glow.sw1).toBeCloseTo(0.24);
    expect(lights).toHaveLength(1);
    const [sw1] = lights;
    expect(sw1.tone).toBe('accent');
    expect(sw1.at).toEqual({ x: 820, y: 185 });
    expect(sw1.glowRadius).toBe(560);
    expect(sw1.glowAlpha).toBeCloseTo(0.24 * 0.19);
    expect(sw1.ringAlpha).toBeCloseTo(0.24 * 0.27);
    expect(sw1.phase).toBeCloseTo(2.9);
  });

  it.each([
    ['silent', 'sw1', 0, 1],
    ['half level', 'sw1', 0.5, 1.275],
    ['loud, capped', 'sw1', 5, 1.45],
    ['another channel ignores the level', 'sw2', 5, 1],
  ] as const)('audio level boosts only SW1: %s', (_name, channel, audioLevel, boost) => {
    const quiet = stepChannelLights({}, input({ activeChannels: [channel] }), size).lights[0];
    const given = input({ activeChannels: [channel], audioLevel });
    const heard = stepChannelLights({}, given, size).lights[0];
    expect(heard.glowAlpha / quiet.glowAlpha).toBeCloseTo(boost);
  });

  it('dims under the other pages and in the light theme; stands still with reduced motion', () => {
    const [dim] = stepChannelLights(
      {},
      input({ activeChannels: ['sw2'], isOverview: false, light: true, still: true }),
      size,
    ).lights;
    expect(dim.glowAlpha).toBeCloseTo(0.24 * 0.34 * 0.14);
    expect(dim.ringAlpha).toBeCloseTo(0.24 * 0.34 * 0.22);
    expect(dim.glowRadius).toBe(450);
    expect(dim.phase).toBe(0);
  });

  it('a released channel fades out and is dropped; the given levels stay untouched', () => {
    const start = { sw2: 0.0056 };
    const fading = stepChannelLights(start, input(), size);
    expect(start).toEqual({ sw2: 0.0056 });
    expect(fading.glow.sw2).toBe(0);
    expect(fading.lights).toEqual([]);
    const held = stepChannelLights({ sw2: 0.5 }, input(), size);
    expect(held.glow.sw2).toBeCloseTo(0.44);
    expect(held.lights.map((light) => light.id)).toEqual(['sw2']);
  });
});

describe('chargeLight', () => {
  it.each([
    ['not charging', input({ t: 0 }), null],
    [
      'breathing on the overview',
      input({ usbCharging: true, t: 0 }),
      { at: { x: 620, y: 370 }, radius: 340, alpha: 0.14 * 0.72 },
    ],
    [
      'still under another page',
      input({ usbCharging: true, still: true, isOverview: false }),
      { at: { x: 720, y: 370 }, radius: 340, alpha: 0.14 * 0.85 * 0.34 },
    ],
  ] as const)('%s', (_name, given, expected) => {
    const charge = chargeLight(given, size);
    if (expected === null) return expect(charge).toBeNull();
    expect(charge?.at).toEqual(expected.at);
    expect(charge?.radius).toBeCloseTo(expected.radius);
    expect(charge?.alpha).toBeCloseTo(expected.alpha);
  });
});

describe('stage geometry', () => {
  it('the canvas is at least 240 px a side and keys its background by theme, page and size', () => {
    expect(stageSize({ width: 100.4, height: 600.6 })).toEqual({ W: 240, H: 601 });
    expect(backgroundKey('light', true, size)).toBe('light:true:1000x500');
    expect(backgroundKey('dark', false, size)).not.toBe(backgroundKey('dark', true, size));
  });

  it.each([
    ['at rest', { angle: 10, velocity: 2 }, false, 0],
    ['turning', { angle: 10, velocity: 2 }, true, 0.28],
    ['spinning back fast, capped', { angle: 10, velocity: -10 }, true, 0.92],
  ] as const)('dial sweep %s', (_name, spin, moving, opacity) =>
    expect(sweepOpacity(spin, moving)).toBeCloseTo(opacity),
  );
});

// What the debug stage's light field draws in one frame for the pressed channels, the recording,
// the audio level and the charger: pure derivations, so tables can test them without a canvas.
import {
  INPUT_CHANNELS,
  stepGlow,
  type ChannelId,
  type ChannelTone,
  type DialSpin,
} from './mouseModel';

export interface StageFrameInput {
  status: string;
  activeChannels: readonly ChannelId[];
  audioLevel: number;
  usbCharging: boolean;
  isOverview: boolean;
  light: boolean;
  /** Reduced motion: the rings and the charger's breathing stand still. */
  still: boolean;
  /** Seconds on the frame clock. */
  t: number;
}

export interface StageSize {
  W: number;
  H: number;
}

type Point = { x: number; y: number };

/** One channel's glow and contour rings as drawn this frame. */
export interface ChannelLight {
  id: ChannelId;
  tone: ChannelTone;
  at: Point;
  angle: number;
  glowRadius: number;
  glowAlpha: number;
  ringAlpha: number;
  phase: number;
}

/** The light field is drawn at full strength on the overview and dimmed under the other pages. */
export const stageGain = (isOverview: boolean) => (isOverview ? 1 : 0.34);

/** The canvas never gets smaller than 240 px a side. */
export function stageSize(rect: { width: number; height: number }): StageSize {
  return { W: Math.max(240, Math.round(rect.width)), H: Math.max(240, Math.round(rect.height)) };
}

/** The static background is rebuilt only when its theme, page kind or size changes. */
export function backgroundKey(theme: string, isOverview: boolean, { W, H }: StageSize): string {
  return `${theme}:${isOverview}:${W}x${H}`;
}

/**
 * One frame of the channel glows: SW1 is lit while pressed or recording and breathes with the
 * audio level. Answers the next glow levels and the channels still visible.
 */
export function stepChannelLights(
  glow: Readonly<Record<string, number>>,
  input: StageFrameInput,
  { W, H }: StageSize,
): { glow: Record<string, number>; lights: ChannelLight[] } {
  const g = stageGain(input.isOverview);
  const next: Record<string, number> = { ...glow };
  const lights: ChannelLight[] = [];
  for (const channel of INPUT_CHANNELS) {
    const main = channel.id === 'sw1';
    const on = input.activeChannels.includes(channel.id) || (main && input.status === 'recording');
    const level = stepGlow(glow[channel.id] ?? 0, on);
    next[channel.id] = level;
    if (level <= 0.005) continue;
    let glowAlpha = level * g * (input.light ? 0.14 : 0.19);
    if (main) glowAlpha *= 1 + Math.min(0.45, input.audioLevel * 0.55);
    lights.push({
      id: channel.id,
      tone: channel.tone,
      at: { x: W * channel.nx, y: H * channel.ny },
      angle: channel.angle,
      glowRadius: Math.max(W, H) * (main ? 0.56 : 0.45),
      glowAlpha,
      ringAlpha: level * g * (input.light ? 0.22 : 0.27),
      phase: input.still ? 0 : input.t * (main ? 1.45 : 0.45),
    });
  }
  return { glow: next, lights };
}

/** The charger's warm glow at the lower right, breathing unless motion is reduced; null if off. */
export function chargeLight(
  input: StageFrameInput,
  { W, H }: StageSize,
): { at: Point; radius: number; alpha: number } | null {
  if (!input.usbCharging) return null;
  const intensity = input.still ? 0.85 : 0.72 + 0.28 * Math.sin(2.2 * input.t);
  return {
    at: { x: W * (input.isOverview ? 0.62 : 0.72), y: H * 0.74 },
    radius: Math.max(W, H) * 0.34,
    alpha: 0.14 * intensity * stageGain(input.isOverview),
  };
}

/** The dial's sweep shows while it turns, brighter the faster it spins. */
export function sweepOpacity(spin: DialSpin, moving: boolean): number {
  return moving ? Math.min(0.92, Math.abs(spin.velocity) * 0.14) : 0;
}

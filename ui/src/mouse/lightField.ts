// Canvas drawing of the light field: the static background, contour rings, glows and pulses.
import { RGB, pulseRadius, PULSE_LIFE_MS, type ChannelTone, type Pulse } from './mouseModel';

type Ctx = CanvasRenderingContext2D;
type Rgb = readonly [number, number, number];

const rgba = ([r, g, b]: Rgb, a: number) => `rgba(${r}, ${g}, ${b}, ${a})`;

export function drawContourRings(
  ctx: Ctx,
  size: { W: number; H: number },
  centre: { x: number; y: number },
  angle: number,
  colour: Rgb,
  strength: number,
  phase: number,
  count: number,
): void {
  if (strength <= 0.0025) return;
  const S = Math.max(size.W, size.H) * 0.94;
  ctx.save();
  ctx.translate(centre.x, centre.y);
  ctx.rotate(angle);
  ctx.scale(S, S);
  for (let k = 0; k < count; k += 1) {
    const r = 0.072 + 0.038 * k;
    const major = k % 5 === 0;
    const alpha = Math.max(0, 1 - r / 1.16) * strength * (major ? 1 : 0.54);
    if (alpha <= 0.002) continue;
    ctx.beginPath();
    for (let i = 0; i <= 96; i += 1) {
      const t = (2 * Math.PI * i) / 96;
      const f =
        1 +
        0.095 * Math.sin(3 * t + 0.35 + 1.15 * r + 0.25 * phase) +
        0.04 * Math.cos(5 * t - 1.15 * r - 0.18 * phase);
      const x = Math.cos(t) * r * f;
      const y = 0.78 * Math.sin(t) * r * f;
      if (i === 0) ctx.moveTo(x, y);
      else ctx.lineTo(x, y);
    }
    ctx.closePath();
    ctx.strokeStyle = rgba(colour, alpha);
    ctx.lineWidth = (major ? 1.05 : 0.68) / S;
    ctx.stroke();
  }
  ctx.restore();
}

export function drawBackground(
  ctx: Ctx,
  W: number,
  H: number,
  light: boolean,
  overview: boolean,
): void {
  const T = overview ? 1 : 0.42;
  const cx = W * (overview ? 0.67 : 0.74);
  const cy = H * (overview ? 0.45 : 0.5);
  const gradient = ctx.createRadialGradient(cx, cy, 18, cx, cy, Math.max(W, H) * 0.56);
  if (light) {
    gradient.addColorStop(0, `rgba(255, 255, 255, ${0.58 * T})`);
    gradient.addColorStop(0.55, `rgba(222, 227, 234, ${0.18 * T})`);
  } else {
    gradient.addColorStop(0, `rgba(112, 146, 132, ${0.085 * T})`);
    gradient.addColorStop(0.5, `rgba(34, 44, 40, ${0.038 * T})`);
  }
  gradient.addColorStop(1, 'rgba(0, 0, 0, 0)');
  ctx.fillStyle = gradient;
  ctx.fillRect(0, 0, W, H);
  const colour: Rgb = light ? [44, 52, 62] : [148, 168, 160];
  drawContourRings(
    ctx,
    { W, H },
    { x: cx, y: cy },
    -0.36,
    colour,
    (light ? 0.085 : 0.078) * T,
    0,
    24,
  );
}

export function drawGlow(
  ctx: Ctx,
  W: number,
  H: number,
  at: { x: number; y: number },
  radius: number,
  colour: Rgb,
  alpha: number,
): void {
  fillRadial(ctx, W, H, at, 0, radius, colour, [
    [0, alpha],
    [0.42, 0.36 * alpha],
    [1, 0],
  ]);
}

/** A soft glow from a small bright core out to nothing at the radius. */
export function drawCoreGlow(
  ctx: Ctx,
  W: number,
  H: number,
  at: { x: number; y: number },
  radius: number,
  colour: Rgb,
  alpha: number,
): void {
  fillRadial(ctx, W, H, at, 6, radius, colour, [
    [0, alpha],
    [1, 0],
  ]);
}

/** Fills the canvas with `colour` fading from `inner` to `radius` through (offset, alpha) stops. */
function fillRadial(
  ctx: Ctx,
  W: number,
  H: number,
  at: { x: number; y: number },
  inner: number,
  radius: number,
  colour: Rgb,
  stops: readonly (readonly [number, number])[],
): void {
  const gradient = ctx.createRadialGradient(at.x, at.y, inner, at.x, at.y, radius);
  for (const [offset, alpha] of stops) gradient.addColorStop(offset, rgba(colour, alpha));
  ctx.fillStyle = gradient;
  ctx.fillRect(0, 0, W, H);
}

/** Draws the live pulses newest first and drops the aged ones; answers whether any is left. */
export function drawPulses(
  ctx: Ctx,
  W: number,
  H: number,
  pulses: Pulse[],
  now: number,
  light: boolean,
  g: number,
): boolean {
  const size = Math.max(W, H);
  for (let i = pulses.length - 1; i >= 0; i -= 1) {
    const pulse = pulses[i];
    const age = (now - pulse.born) / PULSE_LIFE_MS;
    if (age >= 1) {
      pulses.splice(i, 1);
      continue;
    }
    ctx.beginPath();
    ctx.arc(W * pulse.nx, H * pulse.ny, pulseRadius(Math.max(0, age), size), 0, Math.PI * 2);
    ctx.strokeStyle = rgba(toneRgb(pulse.tone, light), (1 - age) * g * (light ? 0.24 : 0.3));
    ctx.lineWidth = 1.15;
    ctx.stroke();
  }
  return pulses.length > 0;
}

export function toneRgb(tone: ChannelTone, light: boolean): Rgb {
  return RGB[light ? 'light' : 'dark'][tone];
}

// The debug stage's frame loop: it reads the latest props from a reference, runs only while
// something moves and never while the page is hidden, and wakes again on a change that shows.
// The audio level is read each frame (it changes with every HUD event, the loop runs anyway
// while the mouse listens), so the level costs no render.
import { useEffect, useRef, type MutableRefObject, type RefObject } from 'react';
import type { ResolvedTheme } from '../api/types';
import { useLatest } from '../app/hooks';
import {
  drawBackground,
  drawContourRings,
  drawCoreGlow,
  drawGlow,
  drawPulses,
  toneRgb,
} from './lightField';
import { applyLevel } from './levelRefs';
import { kickDial, stepDial, type ChannelId, type DialSpin, type Pulse } from './mouseModel';
import {
  backgroundKey,
  chargeLight,
  stageGain,
  stageSize,
  stepChannelLights,
  sweepOpacity,
  type StageFrameInput,
} from './stageModel';
import { isListening } from './topViewModel';

export interface StageLoopProps {
  status: string;
  usbCharging: boolean;
  /** The level the light and the listening rings breathe with, read at each frame. */
  readAudioLevel: () => number;
  resolvedTheme: ResolvedTheme;
  isOverview: boolean;
  activeChannels: readonly ChannelId[];
  scrollImpulse: number;
  scrollTick: number;
  pulsesRef: MutableRefObject<Pulse[]>;
}

interface Loop {
  W: number;
  H: number;
  background: HTMLCanvasElement | null;
  builtFor: string;
  glow: Record<string, number>;
  spin: DialSpin;
  frame: number | null;
  alive: boolean;
}

/** A loop that has drawn nothing yet: no size, no background, the dial at rest. */
const stillLoop = (): Loop => ({
  W: 0,
  H: 0,
  background: null,
  builtFor: '',
  glow: {},
  spin: { angle: 0, velocity: 0 },
  frame: null,
  alive: false,
});

const reducedMotion = () =>
  typeof window.matchMedia === 'function' &&
  window.matchMedia('(prefers-reduced-motion: reduce)').matches;

const pixelRatio = () => Math.min(window.devicePixelRatio || 1, 2);

interface StageParts {
  dialRef: RefObject<SVGGElement | null>;
  sweepRef: RefObject<SVGCircleElement | null>;
  haloRef: RefObject<SVGCircleElement | null>;
  listenRef: RefObject<SVGGElement | null>;
  soundRef: RefObject<SVGGElement | null>;
}

/**
 * Draws one frame of the stage (the background, the channels' lights, the dial, the charge light
 * and the pulses) and tells whether anything still moves, so that the loop asks for another.
 */
function drawFrame(
  ctx: CanvasRenderingContext2D,
  state: Loop,
  p: StageLoopProps,
  parts: StageParts,
  stamp: number,
): boolean {
  const size = { W: state.W, H: state.H };
  const { W, H } = size;
  const input: StageFrameInput = {
    ...p,
    audioLevel: p.readAudioLevel(),
    light: p.resolvedTheme === 'light',
    still: reducedMotion(),
    t: stamp / 1000,
  };
  const key = backgroundKey(p.resolvedTheme, p.isOverview, size);
  if (!state.background || state.builtFor !== key)
    buildBackground(state, key, input.light, p.isOverview);
  ctx.clearRect(0, 0, W, H);
  ctx.drawImage(state.background!, 0, 0, W, H);
  const channels = stepChannelLights(state.glow, input, size);
  state.glow = channels.glow;
  const levelParts = { halo: parts.haloRef, listen: parts.listenRef, sound: parts.soundRef };
  applyLevel(levelParts, isListening(p.activeChannels, p.status), input.audioLevel);
  for (const light of channels.lights) {
    const colour = toneRgb(light.tone, input.light);
    drawGlow(ctx, W, H, light.at, light.glowRadius, colour, light.glowAlpha);
    drawContourRings(ctx, size, light.at, light.angle, colour, light.ringAlpha, light.phase, 18);
  }
  let moving = channels.lights.length > 0;
  const dial = stepDial(state.spin);
  state.spin = dial.spin;
  if (parts.dialRef.current)
    parts.dialRef.current.style.transform = `rotate(${state.spin.angle}deg)`;
  parts.sweepRef.current?.setAttribute('opacity', String(sweepOpacity(state.spin, dial.moving)));
  moving ||= dial.moving;
  const charge = chargeLight(input, size);
  if (charge) {
    drawCoreGlow(ctx, W, H, charge.at, charge.radius, toneRgb('warm', input.light), charge.alpha);
    moving ||= !input.still;
  }
  const g = stageGain(p.isOverview);
  return drawPulses(ctx, W, H, p.pulsesRef.current, performance.now(), input.light, g) || moving;
}

/** The still background at the stage's size and theme, drawn once per size, theme and page. */
function buildBackground(state: Loop, key: string, light: boolean, overview: boolean) {
  const ratio = pixelRatio();
  const off = state.background ?? document.createElement('canvas');
  off.width = state.W * ratio;
  off.height = state.H * ratio;
  const octx = off.getContext('2d');
  if (octx) {
    octx.setTransform(ratio, 0, 0, ratio, 0, 0);
    drawBackground(octx, state.W, state.H, light, overview);
  }
  state.background = off;
  state.builtFor = key;
}

/** Runs the loop on the host's canvas and turns the dial and its sweep; answers their refs. */
export function useStageLoop(props: StageLoopProps) {
  const hostRef = useRef<HTMLDivElement>(null);
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const dialRef = useRef<SVGGElement>(null);
  const sweepRef = useRef<SVGCircleElement>(null);
  const haloRef = useRef<SVGCircleElement>(null);
  const listenRef = useRef<SVGGElement>(null);
  const soundRef = useRef<SVGGElement>(null);
  const propsRef = useLatest(props);
  const loop = useRef(stillLoop());
  const wakeRef = useRef<() => void>(() => {});

  useEffect(() => {
    const state = loop.current;
    state.alive = true;
    const canvas = canvasRef.current!;
    const host = hostRef.current!;
    const ctx = canvas.getContext('2d');

    const parts = { dialRef, sweepRef, haloRef, listenRef, soundRef };
    const frame = (stamp: number) => {
      state.frame = null;
      if (!ctx || !state.alive || state.W === 0 || state.H === 0) return;
      const moving = drawFrame(ctx, state, propsRef.current, parts, stamp);
      if (moving && document.visibilityState !== 'hidden')
        state.frame = requestAnimationFrame(frame);
    };

    const wake = () => {
      if (state.frame == null && state.alive && document.visibilityState !== 'hidden')
        state.frame = requestAnimationFrame(frame);
    };
    wakeRef.current = wake;

    const resize = () => {
      const { W, H } = stageSize(host.getBoundingClientRect());
      state.W = W;
      state.H = H;
      const ratio = pixelRatio();
      canvas.width = W * ratio;
      canvas.height = H * ratio;
      ctx?.setTransform(ratio, 0, 0, ratio, 0, 0);
      state.background = null;
      wake();
    };
    resize();
    const observer = typeof ResizeObserver === 'function' ? new ResizeObserver(resize) : null;
    observer?.observe(host);
    const onVisibility = () => {
      if (document.visibilityState !== 'hidden') wake();
    };
    document.addEventListener('visibilitychange', onVisibility);
    return () => {
      state.alive = false;
      if (state.frame != null) cancelAnimationFrame(state.frame);
      state.frame = null;
      observer?.disconnect();
      document.removeEventListener('visibilitychange', onVisibility);
    };
  }, [propsRef]);

  const channelsKey = props.activeChannels.join(',');
  useEffect(() => {
    wakeRef.current();
  }, [props.status, props.usbCharging, props.resolvedTheme, props.isOverview, channelsKey]);

  useEffect(() => {
    if (props.scrollImpulse === 0) return;
    loop.current.spin = kickDial(loop.current.spin, props.scrollImpulse);
    wakeRef.current();
  }, [props.scrollTick, props.scrollImpulse]);

  return { hostRef, canvasRef, dialRef, sweepRef, haloRef, listenRef, soundRef };
}

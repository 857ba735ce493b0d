// The full-window light field of debug mode with the top view of the mouse over it. The frame
// loop reads the latest props from a reference, runs only while something moves and never while
// the page is hidden.
import { useEffect, useRef, type MutableRefObject } from 'react';
import type { ResolvedTheme } from '../api/types';
import { useLatest } from '../app/hooks';
import { drawBackground, drawContourRings, drawGlow, drawPulses, toneRgb } from './lightField';
import {
  INPUT_CHANNELS,
  kickDial,
  stepDial,
  stepGlow,
  type ChannelId,
  type DialSpin,
  type Pulse,
} from './mouseModel';
import { MouseTopView, type FocusPart } from './MouseTopView';
import type { PointerNorm } from './useMouseInput';

export interface AmbientMouseStageProps {
  status: string;
  usbCharging: boolean;
  audioLevel: number;
  resolvedTheme: ResolvedTheme;
  isOverview: boolean;
  debugMode: boolean;
  focusPart: FocusPart;
  activeChannels: readonly ChannelId[];
  scrollImpulse: number;
  scrollTick: number;
  pointerNorm: PointerNorm;
  pulsesRef: MutableRefObject<Pulse[]>;
}

const reducedMotion = () =>
  typeof window.matchMedia === 'function' &&
  window.matchMedia('(prefers-reduced-motion: reduce)').matches;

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

export function AmbientMouseStage(props: AmbientMouseStageProps) {
  const hostRef = useRef<HTMLDivElement>(null);
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const dialRef = useRef<SVGGElement>(null);
  const sweepRef = useRef<SVGCircleElement>(null);
  const propsRef = useLatest(props);
  const loop = useRef<Loop>({
    W: 0,
    H: 0,
    background: null,
    builtFor: '',
    glow: {},
    spin: { angle: 0, velocity: 0 },
    frame: null,
    alive: false,
  });
  const wakeRef = useRef<() => void>(() => {});

  useEffect(() => {
    const state = loop.current;
    state.alive = true;
    const canvas = canvasRef.current!;
    const host = hostRef.current!;
    const ctx = canvas.getContext('2d');

    const frame = (stamp: number) => {
      state.frame = null;
      if (!ctx || !state.alive) return;
      const p = propsRef.current;
      const { W, H } = state;
      if (W === 0 || H === 0) return;
      const light = p.resolvedTheme === 'light';
      const key = `${p.resolvedTheme}:${p.isOverview}:${W}x${H}`;
      if (!state.background || state.builtFor !== key) buildBackground(key, light, p.isOverview);
      ctx.clearRect(0, 0, W, H);
      ctx.drawImage(state.background!, 0, 0, W, H);
      const t = stamp / 1000;
      const still = reducedMotion();
      const g = p.isOverview ? 1 : 0.34;
      let moving = false;
      for (const channel of INPUT_CHANNELS) {
        const on =
          p.activeChannels.includes(channel.id) ||
          (channel.id === 'sw1' && p.status === 'recording');
        const level = stepGlow(state.glow[channel.id] ?? 0, on);
        state.glow[channel.id] = level;
        if (level <= 0.005) continue;
        moving = true;
        const at = { x: W * channel.nx, y: H * channel.ny };
        const colour = toneRgb(channel.tone, light);
        let alpha = level * g * (light ? 0.14 : 0.19);
        if (channel.id === 'sw1') alpha *= 1 + Math.min(0.45, p.audioLevel * 0.55);
        drawGlow(
          ctx,
          W,
          H,
          at,
          Math.max(W, H) * (channel.id === 'sw1' ? 0.56 : 0.45),
          colour,
          alpha,
        );
        const phase = still ? 0 : t * (channel.id === 'sw1' ? 1.45 : 0.45);
        drawContourRings(
          ctx,
          { W, H },
          at,
          channel.angle,
          colour,
          level * g * (light ? 0.22 : 0.27),
          phase,
          18,
        );
      }
      const dial = stepDial(state.spin);
      state.spin = dial.spin;
      if (dialRef.current) dialRef.current.style.transform = `rotate(${state.spin.angle}deg)`;
      if (sweepRef.current)
        sweepRef.current.setAttribute(
          'opacity',
          String(dial.moving ? Math.min(0.92, Math.abs(state.spin.velocity) * 0.14) : 0),
        );
      moving ||= dial.moving;
      if (p.usbCharging) {
        const intensity = still ? 0.85 : 0.72 + 0.28 * Math.sin(2.2 * t);
        const at = { x: W * (p.isOverview ? 0.62 : 0.72), y: H * 0.74 };
        const gradient = ctx.createRadialGradient(at.x, at.y, 6, at.x, at.y, Math.max(W, H) * 0.34);
        const [r, gr, b] = toneRgb('warm', light);
        gradient.addColorStop(0, `rgba(${r}, ${gr}, ${b}, ${0.14 * intensity * g})`);
        gradient.addColorStop(1, `rgba(${r}, ${gr}, ${b}, 0)`);
        ctx.fillStyle = gradient;
        ctx.fillRect(0, 0, W, H);
        moving ||= !still;
      }
      moving = drawPulses(ctx, W, H, p.pulsesRef.current, performance.now(), light, g) || moving;
      if (moving && document.visibilityState !== 'hidden')
        state.frame = requestAnimationFrame(frame);
    };

    const buildBackground = (key: string, light: boolean, overview: boolean) => {
      const ratio = Math.min(window.devicePixelRatio || 1, 2);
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
    };

    const wake = () => {
      if (state.frame == null && state.alive && document.visibilityState !== 'hidden')
        state.frame = requestAnimationFrame(frame);
    };
    wakeRef.current = wake;

    const resize = () => {
      const rect = host.getBoundingClientRect();
      state.W = Math.max(240, Math.round(rect.width));
      state.H = Math.max(240, Math.round(rect.height));
      const ratio = Math.min(window.devicePixelRatio || 1, 2);
      canvas.width = state.W * ratio;
      canvas.height = state.H * ratio;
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
  }, [
    props.status,
    props.usbCharging,
    props.audioLevel,
    props.resolvedTheme,
    props.isOverview,
    channelsKey,
  ]);

  useEffect(() => {
    if (props.scrollImpulse === 0) return;
    loop.current.spin = kickDial(loop.current.spin, props.scrollImpulse);
    wakeRef.current();
  }, [props.scrollTick, props.scrollImpulse]);

  return (
    <div
      ref={hostRef}
      className={props.isOverview ? 'ambient-stage is-overview' : 'ambient-stage'}
      aria-hidden="true"
    >
      <canvas ref={canvasRef} className="ambient-canvas" />
      <div className="ambient-mouse">
        <MouseTopView
          active={props.activeChannels}
          status={props.status}
          charging={props.usbCharging}
          audioLevel={props.audioLevel}
          focusPart={props.focusPart}
          debugMode={props.debugMode}
          pointer={props.pointerNorm}
          isOverview={props.isOverview}
          dialRef={dialRef}
          sweepRef={sweepRef}
        />
      </div>
    </div>
  );
}

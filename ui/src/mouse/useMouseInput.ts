// The state behind the input visualisation: live HID events, the demo loop and simulated presses
// become active channels, a scroll impulse, a pointer offset and pulses.
import { useCallback, useEffect, useRef, useState, type MutableRefObject } from 'react';
import { subscribe } from '../api';
import type { ConnectionStatus, HudState, MouseInputEvent } from '../api/types';
import {
  channelById,
  DEMO_SEQUENCE,
  deriveInput,
  movePointer,
  pushPulse,
  releaseDelay,
  scrollDirection,
  type ChannelId,
  type ChannelTone,
  type DerivedInput,
  type Pulse,
} from './mouseModel';

export interface PointerNorm {
  x: number;
  y: number;
  active: boolean;
}

export interface MouseInputArgs {
  connectionStatus: ConnectionStatus | string;
  hud: HudState | null;
  usbCharging: boolean;
  isOverview: boolean;
  debugMode: boolean;
}

export interface MouseInput extends DerivedInput {
  mode: 'live' | 'demo';
  setMode: (mode: 'live' | 'demo') => void;
  scrollDir: number;
  scrollImpulse: number;
  scrollTick: number;
  pointerNorm: PointerNorm;
  pulsesRef: MutableRefObject<Pulse[]>;
  triggerSimulatedChannel: (channel: ChannelId, pressed: boolean) => void;
  triggerScrollPulse: (direction: -1 | 1) => void;
}

const SCROLL_HOLD_MS = 540;
const POINTER_HOLD_MS = 1400;

const ignoreSelector = 'button, a, input, textarea, select, [role="button"], [role="switch"], [data-ignore-mouse-stage]';

function without(list: ChannelId[], channel: ChannelId): ChannelId[] {
  return list.includes(channel) ? list.filter((c) => c !== channel) : list;
}

export function useMouseInput(args: MouseInputArgs): MouseInput {
  const [mode, setModeState] = useState<'live' | 'demo'>('live');
  const [live, setLive] = useState<ChannelId[]>([]);
  const [simulated, setSimulated] = useState<ChannelId[]>([]);
  const [demo, setDemo] = useState<ChannelId[]>([]);
  const [scrollDir, setScrollDir] = useState(0);
  const [scrollTick, setScrollTick] = useState(0);
  const [pointerNorm, setPointer] = useState<PointerNorm>({ x: 0, y: 0, active: false });
  const pulsesRef = useRef<Pulse[]>([]);
  const pulseId = useRef(0);
  const pressedAt = useRef(new Map<ChannelId, number>());
  const releaseTimers = useRef(new Map<ChannelId, ReturnType<typeof setTimeout>>());
  const scrollTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const motionTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const simulatedRef = useRef<ChannelId[]>([]);
  const liveRef = useRef<ChannelId[]>([]);
  const updateLive = useCallback((next: ChannelId[]) => {
    liveRef.current = next;
    setLive(next);
  }, []);
  const overviewRef = useRef(args.isOverview);
  overviewRef.current = args.isOverview;

  const addPulse = useCallback((nx: number, ny: number, tone: ChannelTone) => {
    pulseId.current += 1;
    pushPulse(pulsesRef.current, { id: pulseId.current, nx, ny, tone, born: performance.now() });
  }, []);
  const pulseAt = useCallback((channel: ChannelId) => {
    const c = channelById[channel];
    addPulse(c.nx, c.ny, c.tone);
  }, [addPulse]);

  const triggerScrollPulse = useCallback((direction: -1 | 1) => {
    setScrollDir(direction);
    setScrollTick((tick) => tick + 1);
    addPulse(0.68, 0.48, 'accent');
    if (scrollTimer.current) clearTimeout(scrollTimer.current);
    scrollTimer.current = setTimeout(() => {
      scrollTimer.current = null;
      setScrollDir(0);
    }, SCROLL_HOLD_MS);
  }, [addPulse]);

  const setMode = useCallback((next: 'live' | 'demo') => {
    setModeState(next);
    if (next === 'live') setDemo([]);
  }, []);

  const triggerSimulatedChannel = useCallback((channel: ChannelId, pressed: boolean) => {
    setMode('live');
    const held = simulatedRef.current.includes(channel);
    if (pressed && !held) {
      simulatedRef.current = [...simulatedRef.current, channel];
      pulseAt(channel);
    } else if (!pressed && held) {
      simulatedRef.current = without(simulatedRef.current, channel);
    } else return;
    setSimulated(simulatedRef.current);
  }, [pulseAt, setMode]);

  const liveRuns = args.debugMode && mode === 'live';
  useEffect(() => {
    const timers = releaseTimers.current;
    const clearReleases = () => {
      for (const timer of timers.values()) clearTimeout(timer);
      timers.clear();
    };
    if (!liveRuns) {
      updateLive([]);
      setPointer((p) => (p.active ? { ...p, active: false } : p));
      return undefined;
    }
    let stopped = false;
    let unsubscribe: (() => void) | null = null;
    const handle = (event: MouseInputEvent) => {
      if (stopped) return;
      const now = performance.now();
      if (event.kind === 'button') {
        const channel = event.channel;
        const pending = timers.get(channel);
        if (pending) clearTimeout(pending);
        timers.delete(channel);
        if (event.pressed) {
          pressedAt.current.set(channel, now);
          if (!liveRef.current.includes(channel)) {
            pulseAt(channel);
            updateLive([...liveRef.current, channel]);
          }
          return;
        }
        const wait = releaseDelay(channel, pressedAt.current.get(channel), now);
        if (wait === 0) updateLive(without(liveRef.current, channel));
        else
          timers.set(channel, setTimeout(() => {
            timers.delete(channel);
            updateLive(without(liveRef.current, channel));
          }, wait));
      } else if (event.kind === 'scroll') {
        const direction = scrollDirection(event.delta);
        if (direction !== 0) triggerScrollPulse(direction);
      } else if (event.kind === 'motion') {
        if (!event.dx && !event.dy) return;
        setPointer((p) => ({ x: movePointer(p.x, event.dx), y: movePointer(p.y, event.dy), active: true }));
        if (motionTimer.current) clearTimeout(motionTimer.current);
        motionTimer.current = setTimeout(() => {
          motionTimer.current = null;
          setPointer((p) => ({ ...p, active: false }));
        }, POINTER_HOLD_MS);
      } else if (event.kind === 'reset') {
        clearReleases();
        updateLive([]);
        setPointer((p) => ({ ...p, active: false }));
      }
    };
    const onContextMenu = (event: MouseEvent) => {
      if (!overviewRef.current) return;
      const target = event.target instanceof Element ? event.target : null;
      if (target?.closest(ignoreSelector)) return;
      event.preventDefault();
    };
    window.addEventListener('contextmenu', onContextMenu);
    void subscribe('kestrival:mouse-input', handle).then((stop) => {
      if (stopped) stop();
      else unsubscribe = stop;
    });
    return () => {
      stopped = true;
      window.removeEventListener('contextmenu', onContextMenu);
      unsubscribe?.();
      clearReleases();
    };
  }, [liveRuns, pulseAt, triggerScrollPulse, updateLive]);

  const demoRuns = args.debugMode && mode === 'demo';
  useEffect(() => {
    if (!demoRuns) {
      setDemo([]);
      return undefined;
    }
    let index = 0;
    let timer: ReturnType<typeof setTimeout>;
    const play = () => {
      if (document.visibilityState === 'hidden') {
        timer = setTimeout(play, 500);
        return;
      }
      const step = DEMO_SEQUENCE[index];
      index = (index + 1) % DEMO_SEQUENCE.length;
      if ('scroll' in step) {
        setDemo([]);
        triggerScrollPulse(step.scroll);
      } else {
        setDemo(step.channels);
        step.channels.forEach(pulseAt);
      }
      timer = setTimeout(play, step.ms);
    };
    play();
    return () => clearTimeout(timer);
  }, [demoRuns, pulseAt, triggerScrollPulse]);

  useEffect(() => () => {
    if (scrollTimer.current) clearTimeout(scrollTimer.current);
    if (motionTimer.current) clearTimeout(motionTimer.current);
    for (const timer of releaseTimers.current.values()) clearTimeout(timer);
  }, []);

  const derived = deriveInput({
    mode,
    connectionStatus: args.connectionStatus,
    hud: args.hud,
    usbCharging: args.usbCharging,
    debugMode: args.debugMode,
    live,
    simulated,
    demo,
    scrollDir,
  });
  return {
    ...derived,
    mode,
    setMode,
    scrollDir,
    scrollImpulse: scrollDir,
    scrollTick,
    pointerNorm,
    pulsesRef,
    triggerSimulatedChannel,
    triggerScrollPulse,
  };
}

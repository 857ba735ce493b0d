// The mouse's live HID events while they are followed: held channels (a quick click stays lit a
// moment after its release), scrolls and the pointer's offset. On the overview the page's own
// context menu is off while live input is followed, so that a right click shows on the mouse.
import { useCallback, useEffect, useRef, useState } from 'react';
import { subscribe } from '../api';
import type { MouseInputEvent } from '../api/types';
import { useLatest } from '../app/hooks';
import { movePointer, releaseDelay, scrollDirection, without, type ChannelId } from './mouseModel';
import type { InputPulses } from './useInputPulses';

const POINTER_HOLD_MS = 1400;

const ignoreSelector =
  'button, a, input, textarea, select, [role="button"], [role="switch"], [data-ignore-mouse-stage]';

export interface PointerNorm {
  x: number;
  y: number;
  active: boolean;
}

export function useLiveInput(
  runs: boolean,
  isOverview: boolean,
  { pulseAt, triggerScrollPulse }: Pick<InputPulses, 'pulseAt' | 'triggerScrollPulse'>,
) {
  const [live, setLive] = useState<ChannelId[]>([]);
  const { pointerNorm, movePointerBy, restPointer } = useLivePointer();
  const pressedAt = useRef(new Map<ChannelId, number>());
  const releaseTimers = useRef(new Map<ChannelId, ReturnType<typeof setTimeout>>());
  const liveRef = useRef<ChannelId[]>([]);
  const updateLive = useCallback((next: ChannelId[]) => {
    liveRef.current = next;
    setLive(next);
  }, []);
  useOverviewContextMenu(runs, isOverview);

  useEffect(() => {
    if (!runs) return undefined;
    const timers = releaseTimers.current;
    const clearReleases = () => {
      for (const timer of timers.values()) clearTimeout(timer);
      timers.clear();
    };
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
          timers.set(
            channel,
            setTimeout(() => {
              timers.delete(channel);
              updateLive(without(liveRef.current, channel));
            }, wait),
          );
      } else if (event.kind === 'scroll') {
        const direction = scrollDirection(event.delta);
        if (direction !== 0) triggerScrollPulse(direction);
      } else if (event.kind === 'motion') {
        if (event.dx || event.dy) movePointerBy(event.dx, event.dy);
      } else if (event.kind === 'reset') {
        clearReleases();
        updateLive([]);
        restPointer();
      }
    };
    void subscribe('kestrival:mouse-input', handle).then((stop) => {
      if (stopped) stop();
      else unsubscribe = stop;
    });
    return () => {
      stopped = true;
      unsubscribe?.();
      clearReleases();
      // Nothing stays lit once live input is no longer followed.
      updateLive([]);
      restPointer();
    };
  }, [runs, pulseAt, triggerScrollPulse, updateLive, movePointerBy, restPointer]);

  return { live, pointerNorm };
}

/** The pointer's offset, shown as moving until it has rested for a moment. */
function useLivePointer() {
  const [pointerNorm, setPointer] = useState<PointerNorm>({ x: 0, y: 0, active: false });
  const motionTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const restPointer = useCallback(
    () => setPointer((p) => (p.active ? { ...p, active: false } : p)),
    [],
  );
  const movePointerBy = useCallback(
    (dx: number, dy: number) => {
      setPointer((p) => ({ x: movePointer(p.x, dx), y: movePointer(p.y, dy), active: true }));
      if (motionTimer.current) clearTimeout(motionTimer.current);
      motionTimer.current = setTimeout(() => {
        motionTimer.current = null;
        restPointer();
      }, POINTER_HOLD_MS);
    },
    [restPointer],
  );
  useEffect(
    () => () => {
      if (motionTimer.current) clearTimeout(motionTimer.current);
    },
    [],
  );
  return { pointerNorm, movePointerBy, restPointer };
}

/** While live input is followed on the overview, a right click shows on the mouse, not a menu. */
function useOverviewContextMenu(runs: boolean, isOverview: boolean) {
  const overview = useLatest(isOverview);
  useEffect(() => {
    if (!runs) return undefined;
    const onContextMenu = (event: MouseEvent) => {
      if (!overview.current) return;
      const target = event.target instanceof Element ? event.target : null;
      if (target?.closest(ignoreSelector)) return;
      event.preventDefault();
    };
    window.addEventListener('contextmenu', onContextMenu);
    return () => window.removeEventListener('contextmenu', onContextMenu);
  }, [runs, overview]);
}

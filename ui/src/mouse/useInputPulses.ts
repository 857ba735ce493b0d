// The pulses the light field draws and the scroll impulse of the dial: a press pulses at its
// channel, a scroll pulses at the wheel and holds its direction for a moment.
import { useCallback, useEffect, useRef, useState, type MutableRefObject } from 'react';
import { channelById, pushPulse, type ChannelId, type ChannelTone, type Pulse } from './mouseModel';

const SCROLL_HOLD_MS = 540;

export interface InputPulses {
  pulsesRef: MutableRefObject<Pulse[]>;
  pulseAt: (channel: ChannelId) => void;
  /** The direction of the last scroll while it is held, else 0. */
  scrollDir: number;
  /** Counts the scrolls, so that two in the same direction both kick the dial. */
  scrollTick: number;
  triggerScrollPulse: (direction: -1 | 1) => void;
}

export function useInputPulses(): InputPulses {
  const [scrollDir, setScrollDir] = useState(0);
  const [scrollTick, setScrollTick] = useState(0);
  const pulsesRef = useRef<Pulse[]>([]);
  const pulseId = useRef(0);
  const scrollTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const addPulse = useCallback((nx: number, ny: number, tone: ChannelTone) => {
    pulseId.current += 1;
    pushPulse(pulsesRef.current, { id: pulseId.current, nx, ny, tone, born: performance.now() });
  }, []);
  const pulseAt = useCallback(
    (channel: ChannelId) => {
      const c = channelById[channel];
      addPulse(c.nx, c.ny, c.tone);
    },
    [addPulse],
  );

  const triggerScrollPulse = useCallback(
    (direction: -1 | 1) => {
      setScrollDir(direction);
      setScrollTick((tick) => tick + 1);
      addPulse(0.68, 0.48, 'accent');
      if (scrollTimer.current) clearTimeout(scrollTimer.current);
      scrollTimer.current = setTimeout(() => {
        scrollTimer.current = null;
        setScrollDir(0);
      }, SCROLL_HOLD_MS);
    },
    [addPulse],
  );

  useEffect(
    () => () => {
      if (scrollTimer.current) clearTimeout(scrollTimer.current);
    },
    [],
  );

  return { pulsesRef, pulseAt, scrollDir, scrollTick, triggerScrollPulse };
}

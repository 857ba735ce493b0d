// The state behind the input visualisation: live HID events, the demo loop and simulated presses
// become active channels, a scroll impulse, a pointer offset and pulses.
import { useCallback, useRef, useState, type MutableRefObject } from 'react';
import type { ConnectionStatus, HudState } from '../api/types';
import { deriveInput, without, type ChannelId, type DerivedInput, type Pulse } from './mouseModel';
import { useDemoLoop } from './useDemoLoop';
import { useInputPulses } from './useInputPulses';
import { useLiveInput, type PointerNorm } from './useLiveInput';

export type { PointerNorm } from './useLiveInput';

export interface MouseInputArgs {
  connectionStatus: ConnectionStatus | string;
  hud: Pick<HudState, 'phase' | 'mode'> | null;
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

export function useMouseInput(args: MouseInputArgs): MouseInput {
  const [mode, setMode] = useState<'live' | 'demo'>('live');
  const [simulated, setSimulated] = useState<ChannelId[]>([]);
  const simulatedRef = useRef<ChannelId[]>([]);
  const pulses = useInputPulses();
  const { pulseAt } = pulses;
  const { live, pointerNorm } = useLiveInput(
    args.debugMode && mode === 'live',
    args.isOverview,
    pulses,
  );
  const demo = useDemoLoop(args.debugMode && mode === 'demo', pulses);

  // A simulated press switches to live input.
  const triggerSimulatedChannel = useCallback(
    (channel: ChannelId, pressed: boolean) => {
      setMode('live');
      const held = simulatedRef.current.includes(channel);
      if (pressed && !held) {
        simulatedRef.current = [...simulatedRef.current, channel];
        pulseAt(channel);
      } else if (!pressed && held) {
        simulatedRef.current = without(simulatedRef.current, channel);
      } else return;
      setSimulated(simulatedRef.current);
    },
    [pulseAt],
  );

  const derived = deriveInput({
    mode,
    connectionStatus: args.connectionStatus,
    hud: args.hud,
    usbCharging: args.usbCharging,
    debugMode: args.debugMode,
    live,
    simulated,
    demo,
    scrollDir: pulses.scrollDir,
  });
  return {
    ...derived,
    mode,
    setMode,
    scrollDir: pulses.scrollDir,
    scrollImpulse: pulses.scrollDir,
    scrollTick: pulses.scrollTick,
    pointerNorm,
    pulsesRef: pulses.pulsesRef,
    triggerSimulatedChannel,
    triggerScrollPulse: pulses.triggerScrollPulse,
  };
}

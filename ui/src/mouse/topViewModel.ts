// What the mouse's top view lights, tones and tilts for the pressed channels and the device's
// state: pure derivations and the drawing's fixed geometry, so tables can test them alone.
import type { ChannelId } from './mouseModel';

export type FocusPart = 'dial' | 'sw1' | 'sw2' | 'rocker' | 'tail' | null;
export type Tone = 'accent' | 'warm' | 'ink';

export interface TopViewInput {
  active: readonly ChannelId[];
  status: string;
  charging: boolean;
  focusPart: FocusPart;
  pointer: { x: number; y: number; active: boolean };
  isOverview: boolean;
}

/** The dial's centre in the 280 × 280 box. */
export const DIAL_CENTRE = { x: 141.5, y: 117.5 } as const;

/** The body's outline and the areas its lights wash, in the 280 × 280 box. */
export const BODY =
  'M139.5 28 C176 28 204 52 210 96 C215 134 214 178 204 210 C194 238 170 251 139.5 251 C109 251 85 238 75 210 C65 178 64 134 69 96 C75 52 103 28 139.5 28 Z';
export const LEFT_BUTTON = 'M136 31 C106 33 80 54 72 96 L136 96 Z';
export const RIGHT_BUTTON = 'M143 31 C173 33 199 54 207 96 L143 96 Z';
export const TAIL = 'M86 214 C100 240 120 249 139.5 249 C159 249 179 240 193 214 Z';

export interface TopViewLook {
  has: (channel: ChannelId) => boolean;
  lit: { sw1: boolean; sw2: boolean; sw3: boolean; sw4: boolean; dial: boolean; tail: boolean };
  listening: boolean;
  warm: boolean;
  /** Degrees of the body's rotation: a click tips it towards its side. */
  tilt: number;
  /** Pixels the body drops while a button is down. */
  drop: number;
  statusTone: Tone;
  outlineTone: Tone;
  /** Where the pointer dot is drawn (null when hidden), its radius and opacity. */
  pointer: { cx: number; cy: number; r: number; opacity: number } | null;
}

const clamp26 = (v: number) => Math.max(-26, Math.min(26, 26 * v));

/** The mouse listens while SW1 is held or a recording runs. */
export function isListening(active: readonly ChannelId[], status: string): boolean {
  return active.includes('sw1') || status === 'recording';
}

export interface ListenScales {
  /** Scale of the listening rings and sound waves, growing with the audio level. */
  listenScale: number;
  /** Scale of the halo while listening, else none. */
  haloScale: number | null;
}

/** What the audio level scales; the stage applies it per frame, as the level changes. */
export function listenScales(listening: boolean, audioLevel: number): ListenScales {
  return {
    listenScale: 1 + Math.min(0.42, audioLevel * 0.58),
    haloScale: listening ? 1 + Math.min(0.12, audioLevel * 0.16) : null,
  };
}

export function topViewLook(input: TopViewInput): TopViewLook {
  const has = (c: ChannelId) => input.active.includes(c);
  const listening = isListening(input.active, input.status);
  const warm = has('sw2');
  const focus = input.focusPart;
  const pointerShown = has('middle') || (input.pointer.active && input.isOverview);
  return {
    has,
    lit: {
      sw1: listening || focus === 'sw1',
      sw2: warm || focus === 'sw2',
      sw3: has('sw3') || focus === 'rocker',
      sw4: has('sw4') || focus === 'rocker',
      dial: focus === 'dial' || has('middle'),
      tail: input.charging || focus === 'tail',
    },
    listening,
    warm,
    tilt: -13 + (has('right') ? 1.25 : 0) - (has('left') ? 1.25 : 0),
    drop: has('left') || has('right') || has('middle') ? 2.5 : 0,
    statusTone:
      warm || input.status === 'connecting' || input.status === 'ota'
        ? 'warm'
        : input.status === 'connected' || listening
          ? 'accent'
          : 'ink',
    outlineTone: listening ? 'accent' : warm ? 'warm' : 'ink',
    pointer: pointerShown
      ? {
          cx: DIAL_CENTRE.x + clamp26(input.pointer.x),
          cy: DIAL_CENTRE.y + clamp26(input.pointer.y),
          r: has('middle') ? 5.2 : 3.2,
          opacity: has('middle') ? 0.72 : 0.24,
        }
      : null,
  };
}

export interface DialTick {
  deg: number;
  x1: number;
  y1: number;
  x2: number;
  y2: number;
  strokeWidth: number;
  opacity: number;
}

/** The dial's 72 ticks, every sixth a major one; unlit ticks fade away from the upper left. */
export function dialTicks(lit: boolean): DialTick[] {
  const { x: cx, y: cy } = DIAL_CENTRE;
  return Array.from({ length: 72 }, (_, i) => {
    const deg = i * 5;
    const major = i % 6 === 0;
    const rad = (deg * Math.PI) / 180;
    const bias = 0.52 + 0.48 * Math.cos(rad - (315 * Math.PI) / 180);
    const r0 = major ? 60.5 : 61.5;
    const r1 = 65;
    return {
      deg,
      x1: cx + Math.cos(rad) * r0,
      y1: cy + Math.sin(rad) * r0,
      x2: cx + Math.cos(rad) * r1,
      y2: cy + Math.sin(rad) * r1,
      strokeWidth: major ? 1.1 : 0.6,
      opacity: lit ? 0.9 : (major ? 0.52 : 0.24) * bias,
    };
  });
}

export interface KeyShape {
  lit: keyof TopViewLook['lit'];
  tone: 'accent' | 'warm';
  x: number;
  y: number;
  width: number;
  height: number;
  rx: number;
}

/** The side keys and the tail key, in drawing order. */
export const KEYS: readonly KeyShape[] = [
  { lit: 'sw1', tone: 'accent', x: 196, y: 70, width: 7, height: 30, rx: 3.5 },
  { lit: 'sw2', tone: 'warm', x: 200, y: 112, width: 7, height: 30, rx: 3.5 },
  { lit: 'sw3', tone: 'accent', x: 77, y: 70, width: 7, height: 30, rx: 3.5 },
  { lit: 'sw4', tone: 'accent', x: 73, y: 112, width: 7, height: 30, rx: 3.5 },
  { lit: 'tail', tone: 'warm', x: 127, y: 232, width: 25, height: 6, rx: 3 },
];

/** How far a pressed key moves into the body (none for the tail key). */
export function keyShift(key: KeyShape['lit'], look: TopViewLook): string | undefined {
  switch (key) {
    case 'sw1':
      return look.listening ? 'translateX(-1.4px)' : undefined;
    case 'sw2':
      return look.has('sw2') ? 'translateX(-1.4px)' : undefined;
    case 'sw3':
      return look.has('sw3') ? 'translateY(1.3px)' : undefined;
    case 'sw4':
      return look.has('sw4') ? 'translateX(1.3px)' : undefined;
    case 'dial':
    case 'tail':
      return undefined;
  }
}

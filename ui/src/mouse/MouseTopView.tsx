// The top view of the mouse in a 280 × 280 box: body, dial and touch glass, keys and lights. What
// is lit, toned and tilted comes from topViewModel.
import type { RefObject } from 'react';
import type { ChannelId } from './mouseModel';
import {
  BODY,
  DIAL_CENTRE,
  dialTicks,
  KEYS,
  keyShift,
  LEFT_BUTTON,
  RIGHT_BUTTON,
  TAIL,
  topViewLook,
  type FocusPart,
  type TopViewLook,
} from './topViewModel';
import { TopViewBackdrop, TopViewCallouts } from './TopViewParts';

export type { FocusPart } from './topViewModel';

export interface MouseTopViewProps {
  active: readonly ChannelId[];
  status: string;
  charging: boolean;
  focusPart: FocusPart;
  debugMode: boolean;
  pointer: { x: number; y: number; active: boolean };
  isOverview: boolean;
  dialRef: RefObject<SVGGElement | null>;
  sweepRef: RefObject<SVGCircleElement | null>;
  /** The parts the stage's frame loop scales with the audio level. */
  haloRef: RefObject<SVGCircleElement | null>;
  listenRef: RefObject<SVGGElement | null>;
  soundRef: RefObject<SVGGElement | null>;
}

const { x: CX, y: CY } = DIAL_CENTRE;

export function MouseTopView(allProps: MouseTopViewProps) {
  const { dialRef, sweepRef, haloRef, listenRef, soundRef, ...props } = allProps;
  const look = topViewLook(props);
  const { lit, listening, warm } = look;
  return (
    <svg className="mouse-top-view" viewBox="0 0 280 280" aria-hidden="true">
      <TopViewBackdrop />
      <circle
        className={`mv-halo ${listening ? 'accent' : warm ? 'warm' : ''}`}
        cx={140}
        cy={140}
        r={96}
        ref={haloRef}
      />
      <g
        className="mv-body"
        style={{ transform: `translateY(${look.drop}px) rotate(${look.tilt}deg)` }}
      >
        <BodyShell look={look} />
        <Dial look={look} dialRef={dialRef} sweepRef={sweepRef} />
        <TouchGlass look={look} listenRef={listenRef} />
        {KEYS.map(({ lit: key, tone, ...box }) => (
          <rect
            key={key}
            className={lit[key] ? `mv-key ${tone} lit` : 'mv-key'}
            {...box}
            style={{ transform: keyShift(key, look) }}
          />
        ))}
        <rect
          className={`mv-status ${look.statusTone}`}
          x={124}
          y={40}
          width={31}
          height={3.4}
          rx={1.7}
        />
        <circle className={listening ? 'mv-mic on' : 'mv-mic'} cx={162} cy={41.7} r={2} />
        {listening && (
          <g className="mv-sound" ref={soundRef} style={{ transformOrigin: '162px 41.7px' }}>
            <path d="M158 36 Q162 32 166 36" />
            <path d="M156 33 Q162 27 168 33" />
          </g>
        )}
        <rect
          className={lit.tail ? 'mv-port on' : 'mv-port'}
          x={131}
          y={244}
          width={17}
          height={4}
          rx={2}
        />
        <circle className={lit.tail ? 'mv-charge on' : 'mv-charge'} cx={139.5} cy={226} r={1.8} />
      </g>
      {props.debugMode && <TopViewCallouts look={look} />}
    </svg>
  );
}

/** The body's washes under its clip, its outlines and the two buttons' edges. */
function BodyShell({ look }: { look: TopViewLook }) {
  const { has, lit } = look;
  return (
    <>
      <g clipPath="url(#mv-body)">
        <path className="mv-veil" d={BODY} />
        <path className={has('left') ? 'mv-wash accent on' : 'mv-wash accent'} d={LEFT_BUTTON} />
        <path className={has('right') ? 'mv-wash accent on' : 'mv-wash accent'} d={RIGHT_BUTTON} />
        <path className={lit.tail ? 'mv-wash warm on' : 'mv-wash warm'} d={TAIL} />
      </g>
      <path className={`mv-outline ${look.outlineTone}`} d={BODY} />
      <path className="mv-outline-inner" d={BODY} transform="translate(6.2 6) scale(0.955)" />
      <path className={has('left') ? 'mv-edge on' : 'mv-edge'} d="M136 31 C106 33 80 54 72 96" />
      <path className={has('right') ? 'mv-edge on' : 'mv-edge'} d="M143 31 C173 33 199 54 207 96" />
    </>
  );
}

/** The dial's rings and ticks, and the sweep the stage's loop turns. */
function Dial({
  look,
  dialRef,
  sweepRef,
}: { look: TopViewLook } & Pick<MouseTopViewProps, 'dialRef' | 'sweepRef'>) {
  const { lit, listening } = look;
  return (
    <g className="mv-dial" ref={dialRef} style={{ transformOrigin: `${CX}px ${CY}px` }}>
      {[59.3, 53.2, 46.2].map((r) => (
        <circle
          key={r}
          className={lit.dial || listening ? 'mv-ring lit' : 'mv-ring'}
          cx={CX}
          cy={CY}
          r={r}
        />
      ))}
      {dialTicks(lit.dial).map(({ deg, ...line }) => (
        <line key={deg} {...line} className={lit.dial ? 'mv-tick lit' : 'mv-tick'} />
      ))}
      <circle
        ref={sweepRef}
        className="mv-sweep"
        cx={CX}
        cy={CY}
        r={52.8}
        strokeDasharray="72 260"
        opacity={0}
      />
    </g>
  );
}

/** The touch glass in the dial, the pointer on it and, while listening, its rings. */
function TouchGlass({
  look,
  listenRef,
}: { look: TopViewLook } & Pick<MouseTopViewProps, 'listenRef'>) {
  const { has, listening } = look;
  return (
    <>
      <circle
        className={`mv-glass ${has('middle') ? 'middle' : listening ? 'listening' : ''}`}
        cx={CX}
        cy={CY}
        r={40}
      />
      {listening && <circle className="mv-glass-ring" cx={CX} cy={CY} r={26} />}
      {look.pointer && <circle className="mv-pointer" {...look.pointer} />}
      {listening && (
        <g className="mv-listen" ref={listenRef} style={{ transformOrigin: `${CX}px ${CY}px` }}>
          <circle cx={CX} cy={CY} r={14} />
          <circle cx={CX} cy={CY} r={24} strokeDasharray="3 4" />
        </g>
      )}
    </>
  );
}

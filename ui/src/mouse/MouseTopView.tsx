// The top view of the mouse in a 280 × 280 box: body, dial and touch glass, keys and lights.
import type { RefObject } from 'react';
import type { ChannelId } from './mouseModel';

export type FocusPart = 'dial' | 'sw1' | 'sw2' | 'rocker' | 'tail' | null;

export interface MouseTopViewProps {
  active: readonly ChannelId[];
  status: string;
  charging: boolean;
  audioLevel: number;
  focusPart: FocusPart;
  debugMode: boolean;
  pointer: { x: number; y: number; active: boolean };
  isOverview: boolean;
  dialRef: RefObject<SVGGElement | null>;
  sweepRef: RefObject<SVGCircleElement | null>;
}

const BODY =
  'M139.5 28 C176 28 204 52 210 96 C215 134 214 178 204 210 C194 238 170 251 139.5 251 C109 251 85 238 75 210 C65 178 64 134 69 96 C75 52 103 28 139.5 28 Z';
const LEFT_BUTTON = 'M136 31 C106 33 80 54 72 96 L136 96 Z';
const RIGHT_BUTTON = 'M143 31 C173 33 199 54 207 96 L143 96 Z';
const TAIL = 'M86 214 C100 240 120 249 139.5 249 C159 249 179 240 193 214 Z';
const CX = 141.5;
const CY = 117.5;

const clamp26 = (v: number) => Math.max(-26, Math.min(26, 26 * v));

function ticks(lit: boolean) {
  return Array.from({ length: 72 }, (_, i) => {
    const deg = i * 5;
    const major = i % 6 === 0;
    const rad = (deg * Math.PI) / 180;
    const bias = 0.52 + 0.48 * Math.cos(rad - (315 * Math.PI) / 180);
    const r0 = major ? 60.5 : 61.5;
    const r1 = 65;
    return (
      <line
        key={deg}
        x1={CX + Math.cos(rad) * r0}
        y1={CY + Math.sin(rad) * r0}
        x2={CX + Math.cos(rad) * r1}
        y2={CY + Math.sin(rad) * r1}
        className={lit ? 'mv-tick lit' : 'mv-tick'}
        strokeWidth={major ? 1.1 : 0.6}
        opacity={lit ? 0.9 : (major ? 0.52 : 0.24) * bias}
      />
    );
  });
}

function Callout({
  x,
  y,
  tx,
  ty,
  label,
  tone,
}: {
  x: number;
  y: number;
  tx: number;
  ty: number;
  label: string;
  tone: string;
}) {
  return (
    <g className={`mv-callout ${tone}`}>
      <line x1={x} y1={y} x2={tx} y2={ty} />
      <circle cx={x} cy={y} r={1.8} />
      <text x={tx + (tx > x ? 3 : -3)} y={ty + 3} textAnchor={tx > x ? 'start' : 'end'}>
        {label}
      </text>
    </g>
  );
}

export function MouseTopView({ dialRef, sweepRef, ...props }: MouseTopViewProps) {
  const has = (c: ChannelId) => props.active.includes(c);
  const recording = props.status === 'recording';
  const sw1Lit = has('sw1') || recording || props.focusPart === 'sw1';
  const sw2Lit = has('sw2') || props.focusPart === 'sw2';
  const sw3Lit = has('sw3') || props.focusPart === 'rocker';
  const sw4Lit = has('sw4') || props.focusPart === 'rocker';
  const dialLit = props.focusPart === 'dial' || has('middle');
  const tailLit = props.charging || props.focusPart === 'tail';
  const listening = has('sw1') || recording;
  const listenScale = 1 + Math.min(0.42, props.audioLevel * 0.58);
  const warm = has('sw2');
  const tilt = -13 + (has('right') ? 1.25 : 0) - (has('left') ? 1.25 : 0);
  const drop = has('left') || has('right') || has('middle') ? 2.5 : 0;
  const statusTone =
    warm || props.status === 'connecting' || props.status === 'ota'
      ? 'warm'
      : props.status === 'connected' || listening
        ? 'accent'
        : 'ink';
  const pointerShown = has('middle') || (props.pointer.active && props.isOverview);
  const outlineTone = listening ? 'accent' : warm ? 'warm' : 'ink';
  return (
    <svg className="mouse-top-view" viewBox="0 0 280 280" aria-hidden="true">
      <defs>
        <linearGradient id="mv-ink" x1="0" y1="0" x2="1" y2="1">
          <stop offset="0" stopColor="var(--mv-ink-strong)" />
          <stop offset="1" stopColor="var(--mv-ink-faint)" />
        </linearGradient>
        <linearGradient id="mv-sweep" x1="0" y1="0" x2="1" y2="0">
          <stop offset="0" stopColor="var(--mv-accent)" stopOpacity="0" />
          <stop offset="1" stopColor="var(--mv-accent)" />
        </linearGradient>
        <clipPath id="mv-body">
          <path d={BODY} />
        </clipPath>
      </defs>
      <g className="mv-guide">
        <circle cx={140} cy={140} r={122} strokeDasharray="2 5" />
        <path d="M140 10v8M140 262v8M10 140h8M262 140h8" />
      </g>
      <circle
        className={`mv-halo ${listening ? 'accent' : warm ? 'warm' : ''}`}
        cx={140}
        cy={140}
        r={96}
        style={{
          transform: listening
            ? `scale(${1 + Math.min(0.12, props.audioLevel * 0.16)})`
            : undefined,
        }}
      />
      <g className="mv-body" style={{ transform: `translateY(${drop}px) rotate(${tilt}deg)` }}>
        <g clipPath="url(#mv-body)">
          <path className="mv-veil" d={BODY} />
          <path className={has('left') ? 'mv-wash accent on' : 'mv-wash accent'} d={LEFT_BUTTON} />
          <path
            className={has('right') ? 'mv-wash accent on' : 'mv-wash accent'}
            d={RIGHT_BUTTON}
          />
          <path className={tailLit ? 'mv-wash warm on' : 'mv-wash warm'} d={TAIL} />
        </g>
        <path className={`mv-outline ${outlineTone}`} d={BODY} />
        <path className="mv-outline-inner" d={BODY} transform="translate(6.2 6) scale(0.955)" />
        <path className={has('left') ? 'mv-edge on' : 'mv-edge'} d="M136 31 C106 33 80 54 72 96" />
        <path
          className={has('right') ? 'mv-edge on' : 'mv-edge'}
          d="M143 31 C173 33 199 54 207 96"
        />
        <g className="mv-dial" ref={dialRef} style={{ transformOrigin: `${CX}px ${CY}px` }}>
          {[59.3, 53.2, 46.2].map((r) => (
            <circle
              key={r}
              className={dialLit || listening ? 'mv-ring lit' : 'mv-ring'}
              cx={CX}
              cy={CY}
              r={r}
            />
          ))}
          {ticks(dialLit)}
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
        <circle
          className={`mv-glass ${has('middle') ? 'middle' : listening ? 'listening' : ''}`}
          cx={CX}
          cy={CY}
          r={40}
        />
        {listening && <circle className="mv-glass-ring" cx={CX} cy={CY} r={26} />}
        {pointerShown && (
          <circle
            className="mv-pointer"
            cx={CX + clamp26(props.pointer.x)}
            cy={CY + clamp26(props.pointer.y)}
            r={has('middle') ? 5.2 : 3.2}
            opacity={has('middle') ? 0.72 : 0.24}
          />
        )}
        {listening && (
          <g
            className="mv-listen"
            style={{ transform: `scale(${listenScale})`, transformOrigin: `${CX}px ${CY}px` }}
          >
            <circle cx={CX} cy={CY} r={14} />
            <circle cx={CX} cy={CY} r={24} strokeDasharray="3 4" />
          </g>
        )}
        <rect
          className={sw1Lit ? 'mv-key accent lit' : 'mv-key'}
          x={196}
          y={70}
          width={7}
          height={30}
          rx={3.5}
          style={{ transform: listening ? 'translateX(-1.4px)' : undefined }}
        />
        <rect
          className={sw2Lit ? 'mv-key warm lit' : 'mv-key'}
          x={200}
          y={112}
          width={7}
          height={30}
          rx={3.5}
          style={{ transform: has('sw2') ? 'translateX(-1.4px)' : undefined }}
        />
        <rect
          className={sw3Lit ? 'mv-key accent lit' : 'mv-key'}
          x={77}
          y={70}
          width={7}
          height={30}
          rx={3.5}
          style={{ transform: has('sw3') ? 'translateY(1.3px)' : undefined }}
        />
        <rect
          className={sw4Lit ? 'mv-key accent lit' : 'mv-key'}
          x={73}
          y={112}
          width={7}
          height={30}
          rx={3.5}
          style={{ transform: has('sw4') ? 'translateX(1.3px)' : undefined }}
        />
        <rect
          className={tailLit ? 'mv-key warm lit' : 'mv-key'}
          x={127}
          y={232}
          width={25}
          height={6}
          rx={3}
        />
        <rect
          className={`mv-status ${statusTone}`}
          x={124}
          y={40}
          width={31}
          height={3.4}
          rx={1.7}
        />
        <circle className={listening ? 'mv-mic on' : 'mv-mic'} cx={162} cy={41.7} r={2} />
        {listening && (
          <g
            className="mv-sound"
            style={{ transform: `scale(${listenScale})`, transformOrigin: '162px 41.7px' }}
          >
            <path d="M158 36 Q162 32 166 36" />
            <path d="M156 33 Q162 27 168 33" />
          </g>
        )}
        <rect
          className={tailLit ? 'mv-port on' : 'mv-port'}
          x={131}
          y={244}
          width={17}
          height={4}
          rx={2}
        />
        <circle className={tailLit ? 'mv-charge on' : 'mv-charge'} cx={139.5} cy={226} r={1.8} />
      </g>
      {props.debugMode && (
        <g className="mv-callouts">
          {sw1Lit && <Callout x={204} y={84} tx={238} ty={70} label="SW1" tone="accent" />}
          {sw2Lit && <Callout x={207} y={128} tx={242} ty={140} label="SW2" tone="warm" />}
          {has('sw3') && <Callout x={77} y={84} tx={42} ty={70} label="SW3" tone="accent" />}
          {has('sw4') && <Callout x={73} y={128} tx={38} ty={140} label="SW4" tone="accent" />}
        </g>
      )}
    </svg>
  );
}

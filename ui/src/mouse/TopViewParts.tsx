// The fixed parts of the mouse's top view: its gradients, clip and guide marks, and the debug
// callouts that name the lit keys.
import { BODY, type TopViewLook } from './topViewModel';

export function TopViewBackdrop() {
  return (
    <>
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
    </>
  );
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

export function TopViewCallouts({ look }: { look: TopViewLook }) {
  const { has, lit } = look;
  return (
    <g className="mv-callouts">
      {lit.sw1 && <Callout x={204} y={84} tx={238} ty={70} label="SW1" tone="accent" />}
      {lit.sw2 && <Callout x={207} y={128} tx={242} ty={140} label="SW2" tone="warm" />}
      {has('sw3') && <Callout x={77} y={84} tx={42} ty={70} label="SW3" tone="accent" />}
      {has('sw4') && <Callout x={73} y={128} tx={38} ty={140} label="SW4" tone="accent" />}
    </g>
  );
}

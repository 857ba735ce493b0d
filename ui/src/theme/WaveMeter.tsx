import { waveBars } from './waveBars';

export interface WaveMeterProps {
  values: readonly number[];
  active: boolean;
  compact?: boolean;
}

export function WaveMeter({ values, active, compact = false }: WaveMeterProps) {
  const classes = ['wave-meter', compact ? 'compact' : '', active ? 'active' : 'idle'].filter(Boolean);
  return (
    <div className={classes.join(' ')} aria-hidden="true">
      {waveBars(values, active, compact).map((bar, i) => (
        <span key={i} className="wave-bar-unit" style={{ height: bar.height, opacity: bar.opacity }} />
      ))}
    </div>
  );
}

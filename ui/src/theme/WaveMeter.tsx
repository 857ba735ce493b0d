import type { CSSProperties } from 'react';
import { waveBars } from './waveBars';

export interface WaveMeterProps {
  values: readonly number[];
  active: boolean;
  compact?: boolean;
}

/** The bar's height as a share of the meter, for the HUD, which draws it as a vertical scale. */
const levelOf = (height: string) => Number.parseFloat(height) / 100;

export function WaveMeter({ values, active, compact = false }: WaveMeterProps) {
  const classes = ['wave-meter', compact ? 'compact' : '', active ? 'active' : 'idle'].filter(
    Boolean,
  );
  return (
    <div className={classes.join(' ')} aria-hidden="true">
      {waveBars(values, active, compact).map((bar, i) => (
        <span
          key={i}
          className="wave-bar-unit"
          style={
            {
              height: bar.height,
              '--level': levelOf(bar.height),
              opacity: bar.opacity,
            } as CSSProperties
          }
        />
      ))}
    </div>
  );
}

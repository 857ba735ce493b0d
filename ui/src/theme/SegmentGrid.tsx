import type { CSSProperties, ReactNode } from 'react';
import { rovingKeyDown, rovingTabIndex } from './rovingFocus';

export interface SegmentOption<V extends string> {
  value: V;
  label: ReactNode;
  icon?: ReactNode;
  hint?: ReactNode;
}

export interface SegmentGridProps<V extends string> {
  value: V;
  options: readonly SegmentOption<V>[];
  onChange: (value: V) => void;
  columns?: number;
}

/** A grid of radio cards; a click reports its value even when it is already chosen. */
export function SegmentGrid<V extends string>({
  value,
  options,
  onChange,
  columns = 3,
}: SegmentGridProps<V>) {
  const style: CSSProperties = { gridTemplateColumns: `repeat(${columns}, minmax(0, 1fr))` };
  const chosen = options.findIndex((option) => option.value === value);
  return (
    <div
      className="segment-grid"
      role="radiogroup"
      style={style}
      onKeyDown={rovingKeyDown('radio', (i) => onChange(options[i].value))}
    >
      {options.map((option, index) => {
        const selected = option.value === value;
        return (
          <button
            key={option.value}
            type="button"
            role="radio"
            aria-checked={selected}
            tabIndex={rovingTabIndex(index, chosen)}
            className={selected ? 'segment-card active' : 'segment-card'}
            onClick={() => onChange(option.value)}
          >
            <span className="segment-card-head">
              {option.icon != null && <span className="segment-card-icon">{option.icon}</span>}
              <span className="segment-card-label">{option.label}</span>
              <span className={selected ? 'segment-indicator active' : 'segment-indicator'} />
            </span>
            {option.hint != null && <span className="segment-card-hint">{option.hint}</span>}
          </button>
        );
      })}
    </div>
  );
}

import type { Ref } from 'react';

export interface ProgressBarProps {
  percent: number;
  caption: string;
  label?: string;
  warm?: boolean;
  ref?: Ref<HTMLDivElement>;
}

/** A flow's progress: the bar, its caption and its percentage; warm when the flow ended short. */
export function ProgressBar({ percent, caption, label, warm = false, ref }: ProgressBarProps) {
  return (
    <div ref={ref} className={warm ? 'progress-block warm' : 'progress-block'}>
      <div
        className="progress-track"
        role="progressbar"
        aria-label={label}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={percent}
      >
        <div
          className="progress-fill"
          style={{ width: `${Math.max(0, Math.min(100, percent))}%` }}
        />
      </div>
      <div className="progress-caption">
        <span>{caption}</span>
        <span>{`${percent}%`}</span>
      </div>
    </div>
  );
}

import { useId, type ReactNode } from 'react';

export interface ToggleRowProps {
  checked: boolean;
  onChange: (checked: boolean) => void;
  label: ReactNode;
  description?: ReactNode;
}

/** A labelled switch; the caller owns the state. */
export function ToggleRow({ checked, onChange, label, description }: ToggleRowProps) {
  const labelId = useId();
  return (
    <label className="setting-toggle-row">
      <span className="setting-toggle-copy">
        <span className="setting-toggle-label" id={labelId}>
          {label}
        </span>
        {description != null && <span className="setting-toggle-desc">{description}</span>}
      </span>
      <button
        type="button"
        role="switch"
        aria-checked={checked}
        aria-labelledby={labelId}
        className={checked ? 'switch-track on' : 'switch-track'}
        onClick={() => onChange(!checked)}
      >
        <span className="switch-thumb" />
      </button>
    </label>
  );
}

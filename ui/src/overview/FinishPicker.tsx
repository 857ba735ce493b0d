// The mouse finish shown on the overview, as one radio group with roving focus: small swatch dots
// on the overview's device card, labelled cards in the settings.
import { FINISHES, type Finish } from '../app/frameModel';
import { rovingKeyDown, rovingTabIndex } from '../theme';

export interface FinishPickerProps {
  finish: Finish;
  onChange: (finish: Finish) => void;
  /** The group's accessible name. */
  label: string;
  look: 'dots' | 'cards';
}

export function FinishPicker({ finish, onChange, label, look }: FinishPickerProps) {
  const selected = FINISHES.findIndex((x) => x.id === finish);
  return (
    <div
      className="finish-choices"
      role="radiogroup"
      aria-label={label}
      onKeyDown={rovingKeyDown('radio', (i) => onChange(FINISHES[i].id))}
    >
      {FINISHES.map((f, index) => {
        const common = {
          type: 'button' as const,
          role: 'radio',
          'aria-checked': finish === f.id,
          tabIndex: rovingTabIndex(index, selected),
          onClick: () => onChange(f.id),
        };
        return look === 'dots' ? (
          <button
            key={f.id}
            {...common}
            aria-label={f.label}
            title={f.label}
            className={finish === f.id ? 'finish-dot active' : 'finish-dot'}
            style={{ background: f.swatch }}
          />
        ) : (
          <button
            key={f.id}
            {...common}
            className={finish === f.id ? 'finish-choice-card active' : 'finish-choice-card'}
          >
            <span className="finish-swatch" style={{ background: f.swatch }} />
            {f.label}
          </button>
        );
      })}
    </div>
  );
}

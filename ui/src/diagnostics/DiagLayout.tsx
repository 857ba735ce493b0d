// The diagnostics page's building blocks: a key-value row (copyable when it has a click), a
// section with its kicker and badge, two columns, and a summary tile.
import { useId, type ReactNode } from 'react';

export const dash = (v: string | number | null | undefined) =>
  v == null || v === '' ? '—' : String(v);

export function Kv({
  k,
  children,
  title,
  onClick,
}: {
  k: string;
  children: ReactNode;
  title?: string;
  onClick?: () => void;
}) {
  // A row is a term and its definition, grouped under the term's name so that a screen reader
  // finds a value by its key.
  const keyId = useId();
  return (
    <div className="kv-row" role="group" aria-labelledby={keyId}>
      <span className="kv-key" role="term" id={keyId}>
        {k}
      </span>
      <span
        className={onClick ? 'kv-value copyable' : 'kv-value'}
        role="definition"
        title={title}
        onClick={onClick}
      >
        {children}
      </span>
    </div>
  );
}

export function Section({
  kicker,
  title,
  badge,
  children,
}: {
  kicker: string;
  title: string;
  badge: ReactNode;
  children: ReactNode;
}) {
  return (
    <section className="surface-card diag-section">
      <div className="section-head">
        <div>
          <span className="section-kicker">{kicker}</span>
          <h2>{title}</h2>
        </div>
        {badge}
      </div>
      {children}
    </section>
  );
}

export const Columns = ({ left, right }: { left: ReactNode; right: ReactNode }) => (
  <div className="diag-columns">
    <div className="diag-column">{left}</div>
    <div className="diag-column">{right}</div>
  </div>
);

export function Tile({
  label,
  value,
  sub,
  warm,
}: {
  label: string;
  value: string;
  sub: string;
  warm?: boolean;
}) {
  const labelId = useId();
  return (
    <div className="diag-tile" role="group" aria-labelledby={labelId}>
      <span className="diag-tile-label" id={labelId}>
        {label}
      </span>
      <strong className={warm ? 'diag-tile-value warm' : 'diag-tile-value'}>{value}</strong>
      <span className="diag-tile-sub">{sub}</span>
    </div>
  );
}

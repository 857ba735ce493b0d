import { productName } from './product';

// The brand mark and the stroked wordmark, drawn for this application.
export function BrandMark({ size = 40 }: { size?: number }) {
  return (
    <svg className="brand-mark" width={size} height={size} viewBox="0 0 40 40" aria-hidden="true">
      <rect x="3" y="3" width="34" height="34" rx="10" fill="var(--accent)" />
      <path
        d="M14 11v18M14 20l11-9M17.5 17.5L26 29"
        stroke="var(--bg-app, #0b0d0c)"
        strokeWidth="3.2"
        strokeLinecap="round"
        strokeLinejoin="round"
        fill="none"
      />
    </svg>
  );
}

// Each letter on a 10 × 14 cell, as stroke paths.
const LETTERS: Record<string, string> = {
  K: 'M1 0v14M1 8l8-8M4 5l5 9',
  E: 'M9 0H1v14h8M1 7h6',
  S: 'M9 1.5C7.8.5 6.5 0 5 0 2.5 0 1 1.4 1 3.5S3 6.3 5 7s4 1.8 4 3.6S7.5 14 5 14c-1.6 0-3-.6-4-1.6',
  T: 'M0 0h10M5 0v14',
  R: 'M1 14V0h5a3.6 3.6 0 010 7.2H1M5.5 7.2L9 14',
  I: 'M5 0v14',
  V: 'M0 0l5 14 5-14',
  A: 'M0 14L5 0l5 14M2 9h6',
  L: 'M1 0v14h8',
};

export function Wordmark({
  word = productName.toUpperCase(),
  height = 12,
}: {
  word?: string;
  height?: number;
}) {
  const advance = 13;
  const width = word.length * advance - 3;
  return (
    <svg
      className="wordmark"
      role="img"
      aria-label={word}
      height={height}
      viewBox={`-1 -1 ${width + 2} 16`}
    >
      {[...word].map((letter, i) => (
        <path
          key={i}
          d={LETTERS[letter] ?? ''}
          transform={`translate(${i * advance} 0)`}
          fill="none"
          stroke="currentColor"
          strokeWidth="1.7"
          strokeLinecap="round"
          strokeLinejoin="round"
        />
      ))}
    </svg>
  );
}

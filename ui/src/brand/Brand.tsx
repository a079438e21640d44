// The product's marks: the monogram emblem, the wordmark and the lockup of both.

interface EmblemProps {
  size?: number;
  variant?: 'square' | 'bare';
}

export function Emblem({ size = 28, variant = 'square' }: EmblemProps) {
  const ring = variant === 'square' ? 'var(--primary-accent)' : 'currentColor';
  return (
    <svg width={size} height={size} viewBox="0 0 100 100" role="img" aria-label="Quorvane Emblem" className="brand-emblem">
      {variant === 'square' && (
        <>
          <rect x="4" y="4" width="92" height="92" rx="22" fill="#09090b" stroke="#27272a" strokeWidth="2" />
          <path d="M70 4h4a22 22 0 0 1 22 22v4z" fill="var(--secondary)" />
        </>
      )}
      <circle cx="47" cy="48" r="21" fill="none" stroke={ring} strokeWidth="9" />
      <path d="M57 59l15 15" stroke={ring} strokeWidth="9" strokeLinecap="round" />
    </svg>
  );
}

const WORDMARK_WIDTH = 646;
const WORDMARK_HEIGHT = 92;

export function Wordmark({ height = 14 }: { height?: number }) {
  return (
    <svg
      width={(height * WORDMARK_WIDTH) / WORDMARK_HEIGHT}
      height={height}
      viewBox={`0 0 ${WORDMARK_WIDTH} ${WORDMARK_HEIGHT}`}
      role="img"
      aria-label="QUORVANE"
      className="brand-wordmark"
    >
      <text
        x="0"
        y="76"
        textLength={WORDMARK_WIDTH - 4}
        lengthAdjust="spacingAndGlyphs"
        fill="currentColor"
        fontFamily="Inter, -apple-system, BlinkMacSystemFont, sans-serif"
        fontWeight="800"
        fontSize="92"
      >
        QUORVANE
      </text>
    </svg>
  );
}

export function Lockup({ badge = 'STUDIO' }: { badge?: string }) {
  return (
    <span className="brand-lockup">
      <Emblem size={24} />
      <Wordmark height={12} />
      <span className="brand-badge">{badge}</span>
    </span>
  );
}

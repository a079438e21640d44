// Inline styles shared by the personal-data views (tasks, calendar, mail, brief, vault, governance,
// apps): one place for the card, the pill and the muted line so the views look alike.
import type { CSSProperties } from 'react';

export const card: CSSProperties = {
  background: 'var(--bg-card)',
  border: 'var(--glass-border)',
  borderRadius: 14,
  padding: 18,
  minWidth: 0,
};

export const row: CSSProperties = { display: 'flex', alignItems: 'center', gap: 8, flexWrap: 'wrap' };

export const muted: CSSProperties = { color: 'var(--text-dim)', fontSize: 13 };

export const kicker: CSSProperties = {
  color: 'var(--accent-text)',
  fontSize: 11,
  fontWeight: 700,
  letterSpacing: '0.08em',
  textTransform: 'uppercase',
};

/** A small rounded tag; `tint` colours its text and, unless given, its border. */
export function badge(tint: string, background = 'transparent', border = tint): CSSProperties {
  return {
    display: 'inline-block',
    fontSize: 11,
    fontWeight: 700,
    padding: '2px 8px',
    borderRadius: 999,
    color: tint,
    border: `1px solid ${border}`,
    background,
    whiteSpace: 'nowrap',
  };
}

/** A toggle button: filled with the accent while chosen. */
export function choice(active: boolean): CSSProperties {
  return active
    ? { background: 'var(--primary-accent)', color: '#fff', borderColor: 'var(--primary-accent)' }
    : { background: 'transparent', color: 'var(--text-muted)' };
}

/** The fixed notice at the bottom of a view. */
export const notice: CSSProperties = {
  position: 'fixed',
  right: 24,
  bottom: 24,
  zIndex: 9999,
  background: 'var(--bg-surface)',
  border: '1px solid var(--primary-accent)',
  borderRadius: 10,
  padding: '10px 16px',
  boxShadow: '0 10px 30px rgba(0, 0, 0, 0.25)',
  color: 'var(--text-main)',
  maxWidth: 460,
};

/** Text cut to one line with an ellipsis (the full text goes in a title). */
export const oneLine: CSSProperties = { overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' };

/** A cell of a one-line-per-row table, and its header cell, which stays in view while the rows scroll. */
export const tableCell: CSSProperties = {
  padding: '8px 10px',
  borderBottom: '1px solid var(--border-light)',
  textAlign: 'left',
  verticalAlign: 'middle',
  whiteSpace: 'nowrap',
};
export const tableHead: CSSProperties = { ...tableCell, position: 'sticky', top: 0, background: 'var(--bg-card)', zIndex: 1 };

/** The view's own frame inside a host that already pads (the office suite, the productivity tabs). */
export const embedded: CSSProperties = { padding: 0, overflow: 'visible', gap: 18 };

import type { ReactNode } from 'react';

interface Props {
  label: string;
  onClose?: () => void;
  wide?: boolean;
  children: ReactNode;
}

/** A dialog over the page; a click outside closes it when it can be closed. */
export function Modal({ label, onClose, wide, children }: Props) {
  return (
    <div className="modal-overlay" onClick={onClose}>
      <div
        className={`modal-panel${wide ? ' wide' : ''}`}
        role="dialog"
        aria-modal="true"
        aria-label={label}
        onClick={(e) => e.stopPropagation()}
      >
        {children}
      </div>
    </div>
  );
}

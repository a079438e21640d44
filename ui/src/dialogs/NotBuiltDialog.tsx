import { useEffect } from 'react';
import { Modal } from './Modal';

/** Holds a dialog's place until it is built; Escape closes it. */
export function NotBuiltDialog({ title, onClose }: { title: string; onClose: () => void }) {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && onClose();
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onClose]);
  return (
    <Modal label={title} onClose={onClose}>
      <h2>{title}</h2>
      <p className="modal-lead">This dialog is not built yet.</p>
      <div className="modal-actions">
        <button type="button" onClick={onClose}>Close</button>
      </div>
    </Modal>
  );
}

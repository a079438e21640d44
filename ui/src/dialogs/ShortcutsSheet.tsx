import { useEffect, useRef, useState } from 'react';
import { Modal } from './Modal';
import { CONNECTING_KEYS, filterShortcuts, SHORTCUT_CATEGORIES, type ShortcutCategory } from './shortcuts';

const FOCUS_DELAY_MS = 60;

/** The keyboard-shortcuts reference sheet; Escape anywhere closes it. */
export function ShortcutsSheet({ isOpen, onClose }: { isOpen: boolean; onClose: () => void }) {
  const [search, setSearch] = useState('');
  const [category, setCategory] = useState<'All' | ShortcutCategory>('All');
  const field = useRef<HTMLInputElement | null>(null);

  useEffect(() => {
    if (!isOpen) return;
    const focus = setTimeout(() => field.current?.focus(), FOCUS_DELAY_MS);
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      onClose();
    };
    window.addEventListener('keydown', onKey);
    return () => {
      clearTimeout(focus);
      window.removeEventListener('keydown', onKey);
    };
  }, [isOpen, onClose]);

  if (!isOpen) return null;
  const rows = filterShortcuts(search, category);
  return (
    <Modal label="Keyboard Shortcuts & Hotkeys" onClose={onClose} wide>
      <div className="section-row">
        <div>
          <h2>Keyboard Shortcuts &amp; Hotkeys</h2>
          <p className="modal-lead">Quick reference guide across Office, Sheets, Code, and System operations.</p>
        </div>
        <button type="button" title="Close (Esc)" aria-label="Close (Esc)" onClick={onClose}>
          ✕
        </button>
      </div>
      <input
        ref={field}
        type="search"
        aria-label="Search shortcuts"
        placeholder="Search shortcuts (e.g. Tab, Save, RAG, Ctrl)..."
        value={search}
        onChange={(e) => setSearch(e.target.value)}
      />
      <div className="chip-row" role="group" aria-label="Shortcut category">
        {SHORTCUT_CATEGORIES.map(([value, label]) => (
          <button key={value} type="button" className={category === value ? 'chip active' : 'chip'} aria-pressed={category === value} onClick={() => setCategory(value)}>
            {label}
          </button>
        ))}
      </div>
      <div className="shortcut-sheet" role="list">
        {rows.map((s) => (
          <div key={s.id} role="listitem" className="shortcut-sheet-row" data-shortcut={s.id}>
            <span className="shortcut-category">{s.category}</span>
            <span className="shortcut-description">
              {s.description}
              {s.badge && <span className="shortcut-badge">{s.badge}</span>}
            </span>
            <span className="shortcut-keys">
              {s.keys.map((k, i) => (CONNECTING_KEYS.has(k) ? <span key={i}>{k}</span> : <kbd key={i}>{k}</kbd>))}
            </span>
          </div>
        ))}
        {rows.length === 0 && <p className="empty-note">No shortcuts found matching "{search}".</p>}
      </div>
      <footer className="shortcut-footer">
        <span>
          💡 Press <kbd>?</kbd> anytime from anywhere in the app to toggle this window.
        </span>
        <span>Quorvane Sovereign Workstation</span>
      </footer>
    </Modal>
  );
}

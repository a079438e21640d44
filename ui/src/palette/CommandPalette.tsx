import { useEffect, useMemo, useRef, useState } from 'react';
import { paletteRows, type PaletteHandlers, type PaletteRow } from './commands';

const FOCUS_DELAY_MS = 50;

interface Props extends PaletteHandlers {
  isOpen: boolean;
  onClose: () => void;
}

export function CommandPalette(props: Props) {
  const { isOpen, onClose } = props;
  const [query, setQuery] = useState('');
  const [selected, setSelected] = useState(0);
  const inputRef = useRef<HTMLInputElement | null>(null);
  const listRef = useRef<HTMLDivElement | null>(null);
  const rows: PaletteRow[] = useMemo(() => paletteRows(query, props), [query, props]);

  useEffect(() => {
    if (!isOpen) return;
    setQuery('');
    setSelected(0);
    const timer = setTimeout(() => inputRef.current?.focus(), FOCUS_DELAY_MS);
    return () => clearTimeout(timer);
  }, [isOpen]);

  useEffect(() => {
    if (!isOpen) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        onClose();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [isOpen, onClose]);

  useEffect(() => {
    listRef.current?.querySelector('[aria-selected="true"]')?.scrollIntoView({ block: 'nearest' });
  }, [selected]);

  if (!isOpen) return null;

  const run = (row: PaletteRow | undefined) => {
    if (!row) return;
    row.run();
    onClose();
  };

  const onKeyDown = (e: React.KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'ArrowDown') {
      e.preventDefault();
      setSelected((s) => (rows.length ? (s + 1) % rows.length : 0));
    } else if (e.key === 'ArrowUp') {
      e.preventDefault();
      setSelected((s) => (rows.length ? (s - 1 + rows.length) % rows.length : 0));
    } else if (e.key === 'Enter') {
      e.preventDefault();
      run(rows[selected]);
    }
  };

  return (
    <div className="palette-backdrop" onClick={onClose}>
      <div className="palette-panel" role="dialog" aria-modal="true" aria-label="Command Palette" onClick={(e) => e.stopPropagation()}>
        <div className="palette-search">
          <span aria-hidden="true">✨</span>
          <input
            ref={inputRef}
            type="text"
            aria-label="Command or question"
            role="combobox"
            aria-expanded="true"
            aria-controls="palette-rows"
            placeholder="Spotlight AI: Ask anything or jump to a workspace... (Ctrl+K)"
            value={query}
            onChange={(e) => {
              setQuery(e.target.value);
              setSelected(0);
            }}
            onKeyDown={onKeyDown}
          />
          <button type="button" className="palette-esc" onClick={onClose}>
            ESC
          </button>
        </div>
        <div className="palette-rows" id="palette-rows" role="listbox" ref={listRef}>
          {rows.length === 0 && <div className="palette-empty">Type a prompt or command</div>}
          {rows.map((row, index) => (
            <div
              key={row.id}
              role="option"
              aria-selected={index === selected}
              className={`palette-row${index === selected ? ' selected' : ''}`}
              onMouseEnter={() => setSelected(index)}
              onClick={() => run(row)}
            >
              <span className="palette-icon" aria-hidden="true">
                {row.icon}
              </span>
              <span className="palette-label">{row.label}</span>
              <span className="palette-category">{row.category}</span>
              {row.hint && <kbd className="palette-hint">{row.hint}</kbd>}
            </div>
          ))}
        </div>
        <div className="palette-footer">
          <span>
            <b>Ctrl+Alt+Space</b> Global Spotlight
          </span>
          <span>
            <b>↑↓</b> Navigate
          </span>
          <span>
            <b>↵</b> Execute / Ask
          </span>
          <span>
            <b>ESC</b> Close
          </span>
        </div>
      </div>
    </div>
  );
}

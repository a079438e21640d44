import { useLayoutEffect, useRef } from 'react';

const INDENT = '    ';

/** A code text area: Tab inserts four blanks at the cursor instead of leaving the field; no spell checking. */
export function CodeArea({ label, value, onChange }: { label: string; value: string; onChange: (value: string) => void }) {
  const area = useRef<HTMLTextAreaElement>(null);
  const caret = useRef<number | null>(null);

  useLayoutEffect(() => {
    if (caret.current === null || !area.current) return;
    area.current.selectionStart = area.current.selectionEnd = caret.current;
    caret.current = null;
  });

  return (
    <textarea
      ref={area}
      className="vd-code"
      aria-label={label}
      spellCheck={false}
      value={value}
      onChange={(e) => onChange(e.target.value)}
      onKeyDown={(e) => {
        if (e.key !== 'Tab' || e.shiftKey || e.altKey || e.ctrlKey || e.metaKey) return;
        e.preventDefault();
        const { selectionStart, selectionEnd } = e.currentTarget;
        caret.current = selectionStart + INDENT.length;
        onChange(value.slice(0, selectionStart) + INDENT + value.slice(selectionEnd));
      }}
    />
  );
}

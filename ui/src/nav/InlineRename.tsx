import { useRef, useState } from 'react';

interface Props {
  initial: string;
  onCommit: (title: string) => void;
  onCancel: () => void;
}

/** A title field that commits on Enter or blur and cancels on Escape. */
export function InlineRename({ initial, onCommit, onCancel }: Props) {
  const [text, setText] = useState(initial);
  // Enter commits and the field then goes away; the blur that may follow must not commit again.
  const settled = useRef(false);
  const commit = () => {
    if (settled.current) return;
    settled.current = true;
    onCommit(text);
  };
  return (
    <input
      type="text"
      aria-label="Thread title"
      autoFocus
      value={text}
      onChange={(e) => setText(e.target.value)}
      onClick={(e) => e.stopPropagation()}
      onBlur={commit}
      onKeyDown={(e) => {
        e.stopPropagation();
        if (e.key === 'Enter') commit();
        if (e.key === 'Escape') {
          settled.current = true;
          onCancel();
        }
      }}
    />
  );
}

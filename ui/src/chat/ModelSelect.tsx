import type { ModelEntry } from './types';

export const ADD_AI_VALUE = 'add-ai';

interface Props {
  models: ModelEntry[];
  value: string;
  onChange: (id: string) => void;
  withAdd: boolean;
  label: string;
}

/**
 * The model selector. Closed, it shows the chosen label cut with an ellipsis (a native select would
 * cut it mid-word); the whole label shows on hover and in the native list, which opens as usual
 * because the select itself lies over the shown label.
 */
export function ModelSelect(p: Props) {
  const chosen = p.models.find((m) => m.id === p.value)?.label ?? p.value;
  return (
    <span className="ellipsis-select" title={chosen}>
      <span className="ellipsis-select-label" aria-hidden="true">
        {chosen}
      </span>
      <select aria-label={p.label} title={chosen} value={p.value} onChange={(e) => p.onChange(e.target.value)}>
        {p.models.map((m) => (
          <option key={m.id} value={m.id} title={m.label}>
            {m.label}
          </option>
        ))}
        {p.withAdd && (
          <>
            <option disabled>──────────</option>
            <option value={ADD_AI_VALUE}>+ Add AI...</option>
          </>
        )}
      </select>
    </span>
  );
}

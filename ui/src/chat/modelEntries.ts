// The chat's model entries that name models of this machine, and the label a reply carries.
import type { ModelEntry } from './types';

/** The built-in local entry's label once the model it runs is known. */
export const localModelLabel = (modelName: string) => `Quorvane (quorvane-v1 Local • ${modelName})`;

/**
 * The label of a reply from the backend's engines: the model that served it when the chosen entry names
 * a model of this machine (whichever entry is chosen, the backend answers with its active model), else
 * the entry's own label (a custom label, the router).
 */
export function answeredLabel(models: ModelEntry[], id: string, servingModel: string | null): string {
  const entry = models.find((m) => m.id === id);
  if (servingModel && entry?.local) return localModelLabel(servingModel);
  return entry?.label ?? id;
}

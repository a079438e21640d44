// Time limits the page sets on the services it asks: local Ollama, the team hub, the central service's
// manifest and statistics. Whoever starts the page (the desktop shell, from its environment, or a test
// harness) may raise them for a slow machine or network by defining this global before any page script
// runs, as with the endpoint overrides; nothing the page stores changes them.
export const LIMIT_OVERRIDES_GLOBAL = '__QUORVANE_LIMIT_OVERRIDES__';

export type LimitId = 'ollama_tags_ms' | 'ollama_ps_ms' | 'team_rag_ms' | 'central_manifest_ms' | 'central_stats_ms';

/**
 * The limit in milliseconds: the override when it is a finite number at or above `fallback` (the
 * page's own limit), else `fallback`. An override only raises a limit: a lowered one would make every
 * answer late.
 */
export function limitMs(id: LimitId, fallback: number): number {
  const given: unknown = (globalThis as Record<string, unknown>)[LIMIT_OVERRIDES_GLOBAL];
  const value = given && typeof given === 'object' ? (given as Record<string, unknown>)[id] : undefined;
  return typeof value === 'number' && Number.isFinite(value) && value >= fallback ? value : fallback;
}

import { endpoint } from '../../endpoints';
import { limitMs } from '../../limits';
import { numLike } from '../../storage/shapes';

// The node figures the dashboard shows: the central service's verification statistics, the peer id,
// the session uptime and the earnings split. Only the statistics come from outside the page.

export interface PocdStats {
  verifiedRecords: number;
  quarantinedCount: number;
  weeklyVersion: string;
  baseModel: string;
  status: 'cached' | 'live';
}

export const CACHED_POCD_STATS: PocdStats = {
  verifiedRecords: 0,
  quarantinedCount: 0,
  weeklyVersion: 'v1.0.0',
  baseModel: 'Apache-2.0 Open Weights',
  status: 'cached',
};

export const STATS_TIMEOUT_MS = 4000;
export const PEER_ID_PLACEHOLDER = '12D3KooWQuorvaneSovereignNode...';
export const START_UPTIME_MINUTES = 142;
export const YORN_USD = 0.04;
/** Lines the view appends keep this many lines before them. */
export const LOG_KEEP = 40;

type JsonObject = Record<string, unknown>;
const asObject = (value: unknown): JsonObject | null =>
  value && typeof value === 'object' && !Array.isArray(value) ? (value as JsonObject) : null;

function firstNumber(source: JsonObject | null, names: string[], fallback: number): number {
  for (const name of names) {
    const value = numLike(source?.[name]);
    if (value !== undefined) return value;
  }
  return fallback;
}

function firstText(source: JsonObject | null, names: string[], fallback: string, numbers = false): string {
  for (const name of names) {
    const value = source?.[name];
    if (typeof value === 'string' && value !== '') return value;
    if (numbers && typeof value === 'number' && Number.isFinite(value)) return String(value);
  }
  return fallback;
}

/**
 * The statistics after the central fetch. Only JSON objects count as answers; a field of the wrong
 * type is passed over like a missing one. Without any answer the previous figures stay as they are.
 */
export function mergeCentralStats(previous: PocdStats, stats: unknown, manifest: unknown): PocdStats {
  const s = asObject(stats);
  const m = asObject(manifest);
  if (!s && !m) return previous;
  return {
    verifiedRecords: firstNumber(s, ['accepted_samples', 'verified_records'], previous.verifiedRecords),
    quarantinedCount: firstNumber(s, ['quarantined_samples', 'rejected_samples'], previous.quarantinedCount),
    weeklyVersion: firstText(m, ['version', 'release_version'], previous.weeklyVersion, true),
    baseModel: firstText(m, ['base_license', 'license'], previous.baseModel),
    status: 'live',
  };
}

/** A JSON body from the central service, or undefined on any failure (no answer, time-out, not OK, not JSON). */
export async function fetchCentralJson(base: string, path: string, timeoutMs: number): Promise<unknown> {
  try {
    const response = await fetch(`${base}${path}`, { signal: AbortSignal.timeout(timeoutMs) });
    if (!response.ok) return undefined;
    return await response.json();
  } catch {
    return undefined;
  }
}

/** Both statistics requests at once. */
export async function fetchCentralStats(): Promise<[unknown, unknown]> {
  const base = endpoint('veltrim_https');
  const limit = limitMs('central_stats_ms', STATS_TIMEOUT_MS);
  return Promise.all([fetchCentralJson(base, '/pocd/stats', limit), fetchCentralJson(base, '/model/manifest', limit)]);
}

/** Ids longer than 28 characters: the first 16, "...", the last 10. */
export function shortPeerId(id: string): string {
  return id.length > 28 ? `${id.slice(0, 16)}...${id.slice(-10)}` : id;
}

export function uptimeText(minutes: number): string {
  return `${Math.floor(minutes / 60)}h ${minutes % 60}m`;
}

/** The log with one line appended after the last `LOG_KEEP` lines. */
export function withLogLine(lines: readonly string[], line: string): string[] {
  return [...lines.slice(-LOG_KEEP), line];
}

export interface BreakdownRow {
  label: string;
  share: number;
  amount: number;
  detail: string;
  active: boolean;
}

export function earningsBreakdown(
  earned: number,
  o: { nodeRunning: boolean; pocdOptIn: boolean; missionTitle: string; stats: PocdStats; uptimeMinutes: number },
): BreakdownRow[] {
  const row = (label: string, share: number, detail: string, active: boolean): BreakdownRow => ({ label, share, amount: earned * share, detail, active });
  return [
    row('Inference & Task Serving', 0.55, o.nodeRunning ? o.missionTitle : 'Node Paused', o.nodeRunning),
    row('PoCD Blind Verification', 0.2, o.pocdOptIn ? 'Opt-In Blind Canary ON' : 'Opt-In Paused (Private Only)', o.pocdOptIn),
    row('Model LoRA & Ecosystem', 0.15, `Weekly ${o.stats.weeklyVersion} (${o.stats.baseModel})`, o.nodeRunning),
    row('Warm Standby & Governance', 0.1, `${uptimeText(o.uptimeMinutes)} uptime`, o.nodeRunning),
  ];
}

export const usdText = (earned: number) => `$${(earned * YORN_USD).toFixed(2)} USD`;

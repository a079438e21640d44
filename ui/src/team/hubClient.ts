import { errorText } from '../bridge/invoke';
import { limitMs } from '../limits';
import { listOf, num, record, str, withDefault, type Shape } from '../storage/shapes';
import { ownHubPort, readTeamBrainConfig, type TeamBrainConfig } from './config';

// The Raro Zerov client: speaks the team hub's HTTP protocol with the webview's fetch. The role picks
// the hub: this desktop's own on loopback ("hub"), another desktop's ("satellite"). No operation
// throws: a failure becomes {ok: false, error} (or no matches for the retrieval). Nothing is cached;
// each call reads the configuration afresh.

export interface SharedTeamDoc {
  id: string;
  name: string;
  content: string;
  author: string;
  updated_at: string;
}

export interface SharedTeamTask {
  id: string;
  title: string;
  status: string;
  assignee: string;
}

export interface SyncReq {
  docs?: SharedTeamDoc[];
  tasks?: SharedTeamTask[];
}

export interface TeamMatch {
  author: string;
  excerpt: string;
  id: string;
  name: string;
  score: number;
}

export type HealthResult = { ok: true; team_name: string; docs_count: number; tasks_count: number } | { ok: false; error: string };
export type SyncResult = { ok: true; docs_count: number; tasks_count: number } | { ok: false; error: string };
export type SnapshotResult =
  | { ok: true; team_name: string; docs: SharedTeamDoc[]; tasks: SharedTeamTask[] }
  | { ok: false; error: string };

export const TEAM_PIN_HEADER = 'X-Team-Pin';
export const TEAM_RAG_TIMEOUT_MS = 1200;

const docShape = record<SharedTeamDoc>({ id: str, name: str, content: str, author: str, updated_at: str });
const taskShape = record<SharedTeamTask>({ id: str, title: str, status: str, assignee: str });
const matchShape = record<TeamMatch>({ author: str, excerpt: str, id: str, name: str, score: num });
const countsShape = record({
  team_name: withDefault(str, ''),
  docs_count: withDefault(num, 0),
  tasks_count: withDefault(num, 0),
});
const snapshotShape = record({
  team_name: withDefault(str, ''),
  docs: withDefault(listOf(docShape), []),
  tasks: withDefault(listOf(taskShape), []),
});

function trimBase(url: string | undefined): string {
  return (url ?? '').trim().replace(/\/+$/, '');
}

/** Where requests go: the own hub on loopback in the role "hub", else the configured hub address. */
export function teamHubBase(config: Partial<TeamBrainConfig>): string {
  return config.role === 'hub' ? `http://127.0.0.1:${ownHubPort(config)}` : trimBase(config.hubUrl);
}

function pinOf(config: Partial<TeamBrainConfig>): string {
  return (config.teamPin ?? '').trim();
}

/** A JSON object body in the given shape, or a thrown error (read as a failure by the caller). */
async function readBody<T>(response: Response, shape: Shape<T>): Promise<T> {
  const value = shape(await response.json());
  if (value === undefined) throw new Error('');
  return value;
}

function failure(error: unknown, fallback: string): { ok: false; error: string } {
  return { ok: false, error: errorText(error) || fallback };
}

/** Checks a hub with the address and PIN as typed (the stored role is not consulted). */
export async function testTeamHub(hubUrl: string, pin: string): Promise<HealthResult> {
  try {
    const response = await fetch(`${trimBase(hubUrl)}/team/health`, { headers: { [TEAM_PIN_HEADER]: pin.trim() } });
    if (!response.ok) return { ok: false, error: `HTTP ${response.status} (${response.statusText})` };
    const body = await readBody(response, countsShape);
    return { ok: true, team_name: body.team_name, docs_count: body.docs_count, tasks_count: body.tasks_count };
  } catch (error) {
    return failure(error, 'Unable to reach Office Brain Hub');
  }
}

/** Publishes documents and tasks to the configured hub. */
export async function syncTeamBrain(payload: SyncReq): Promise<SyncResult> {
  try {
    const config = readTeamBrainConfig();
    const response = await fetch(`${teamHubBase(config)}/team/sync`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', [TEAM_PIN_HEADER]: pinOf(config) },
      body: JSON.stringify(payload),
    });
    if (!response.ok) return { ok: false, error: `HTTP ${response.status}` };
    const body = await readBody(response, countsShape);
    return { ok: true, docs_count: body.docs_count, tasks_count: body.tasks_count };
  } catch (error) {
    return failure(error, 'Team sync failed');
  }
}

/** Everything the configured hub shares. */
export async function fetchTeamSnapshot(): Promise<SnapshotResult> {
  try {
    const config = readTeamBrainConfig();
    const response = await fetch(`${teamHubBase(config)}/team/snapshot`, { headers: { [TEAM_PIN_HEADER]: pinOf(config) } });
    if (!response.ok) return { ok: false, error: `HTTP ${response.status}` };
    const body = await readBody(response, snapshotShape);
    return { ok: true, team_name: body.team_name, docs: body.docs, tasks: body.tasks };
  } catch (error) {
    return failure(error, 'Failed to fetch Raro Zerov snapshot');
  }
}

/** The hub's best matches for a query; empty when sharing is off, the hub is slow, or anything fails. */
export async function queryTeamBrain(query: string): Promise<TeamMatch[]> {
  try {
    const config = readTeamBrainConfig();
    if (config.role === 'solo' || !config.shareKnowledge) return [];
    const base = teamHubBase(config);
    if (!base) return [];
    const response = await fetch(`${base}/team/rag`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', [TEAM_PIN_HEADER]: pinOf(config) },
      body: JSON.stringify({ query }),
      signal: AbortSignal.timeout(limitMs('team_rag_ms', TEAM_RAG_TIMEOUT_MS)),
    });
    if (!response.ok) return [];
    const body: unknown = await response.json();
    const matches = (body as { matches?: unknown } | null)?.matches;
    return Array.isArray(matches) ? (listOf(matchShape)(matches) ?? []) : [];
  } catch {
    return [];
  }
}

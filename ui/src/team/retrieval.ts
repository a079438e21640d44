// The chat's Raro Zerov retrieval: a short request to the team hub for shared documents that match
// the prompt. Never fails: anything but a usable answer is an empty list.
import { withTimeout } from '../abort';
import { ownHubPort, readTeamBrainConfig, type TeamBrainConfig } from './config';

export const TEAM_RAG_TIMEOUT_MS = 1200;

export interface TeamMatch {
  author: string;
  excerpt: string;
  id: string;
  name: string;
  score: number;
}

/** The hub this desktop talks to: its own on the loopback address, or the configured one. */
export function teamHubBase(config: Partial<TeamBrainConfig>): string {
  if (config.role === 'hub') return `http://127.0.0.1:${ownHubPort(config)}`;
  return (config.hubUrl ?? '').trim().replace(/\/+$/, '');
}

/** True when the retrieval would send the prompt to another machine. */
export function teamRetrievalLeavesMachine(config: Partial<TeamBrainConfig> = readTeamBrainConfig()): boolean {
  return config.role === 'satellite' && config.shareKnowledge !== false && teamHubBase(config) !== '';
}

export async function queryTeamBrain(query: string, signal?: AbortSignal): Promise<TeamMatch[]> {
  const config = readTeamBrainConfig();
  if (config.role === 'solo' || config.shareKnowledge === false) return [];
  const base = teamHubBase(config);
  if (!base) return [];
  try {
    const response = await fetch(`${base}/team/rag`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Team-Pin': String(config.teamPin ?? '').trim() },
      body: JSON.stringify({ query }),
      signal: withTimeout(signal, TEAM_RAG_TIMEOUT_MS),
    });
    if (!response.ok) return [];
    const body = (await response.json()) as { matches?: unknown };
    return Array.isArray(body?.matches) ? (body.matches as TeamMatch[]) : [];
  } catch {
    return [];
  }
}

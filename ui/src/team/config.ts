import { endpoint } from '../endpoints';
import { bool, num, oneOf, record, str, withDefault } from '../storage/shapes';
import { SovereignStorage } from '../storage/sovereignStorage';

export interface TeamBrainConfig {
  role: 'solo' | 'hub' | 'satellite';
  teamName: string;
  hubUrl: string;
  teamPin: string;
  hubPort: number;
  shareKnowledge: boolean;
  shareOllamaGpu: boolean;
  shareRozeVazaviProjects: boolean;
  orgPayoutAddress: string;
}

// Stored through the prefixing helper, so the entry carries the prefix twice.
export const TEAM_BRAIN_KEY = 'quorvane_team_brain_v1';
export const DEFAULT_HUB_PORT = 8095;

export const DEFAULT_TEAM_BRAIN_CONFIG: TeamBrainConfig = {
  role: 'solo',
  teamName: 'Quorvane Raro Zerov',
  hubUrl: endpoint('team_hub_lan'),
  teamPin: 'WOLK-PRAM',
  hubPort: DEFAULT_HUB_PORT,
  shareKnowledge: true,
  shareOllamaGpu: true,
  shareRozeVazaviProjects: true,
  orgPayoutAddress: '',
};

const D = DEFAULT_TEAM_BRAIN_CONFIG;
// A stored record of an older build may lack fields, or carry one of the wrong type: that field takes its default.
const teamBrainShape = record<TeamBrainConfig>({
  role: withDefault(oneOf('solo', 'hub', 'satellite'), D.role),
  teamName: withDefault(str, D.teamName),
  hubUrl: withDefault(str, D.hubUrl),
  teamPin: withDefault(str, D.teamPin),
  hubPort: withDefault(num, D.hubPort),
  shareKnowledge: withDefault(bool, D.shareKnowledge),
  shareOllamaGpu: withDefault(bool, D.shareOllamaGpu),
  shareRozeVazaviProjects: withDefault(bool, D.shareRozeVazaviProjects),
  orgPayoutAddress: withDefault(str, D.orgPayoutAddress),
});

export function readTeamBrainConfig(): TeamBrainConfig {
  return SovereignStorage.readChecked(TEAM_BRAIN_KEY, teamBrainShape, DEFAULT_TEAM_BRAIN_CONFIG);
}

/** The port of this desktop's own hub: the configured one, or the default when it is 0 or absent. */
export function ownHubPort(config: Partial<TeamBrainConfig>): number {
  return config.hubPort || DEFAULT_HUB_PORT;
}

export const TEAM_BRAIN_CHANGED_EVENT = 'quorvane-team-brain-changed';

/** Stores the configuration and tells the page (the event's detail is the saved record). */
export function saveTeamBrainConfig(config: TeamBrainConfig): void {
  SovereignStorage.write(TEAM_BRAIN_KEY, config);
  window.dispatchEvent(new CustomEvent(TEAM_BRAIN_CHANGED_EVENT, { detail: config }));
}

export type HubHealth = { ok: true; team_name: string; docs_count: number; tasks_count: number } | { ok: false; error: string };

/** Asks a hub's health with the given address and PIN (the values typed in, not the stored ones). */
export async function testTeamHub(hubUrl: string, pin: string): Promise<HubHealth> {
  const base = hubUrl.trim().replace(/\/+$/, '');
  try {
    const response = await fetch(`${base}/team/health`, { headers: { 'X-Team-Pin': pin.trim() } });
    if (!response.ok) return { ok: false, error: `HTTP ${response.status} (${response.statusText})` };
    const body = (await response.json()) as Record<string, unknown>;
    return {
      ok: true,
      team_name: String(body.team_name ?? ''),
      docs_count: Number(body.docs_count ?? 0),
      tasks_count: Number(body.tasks_count ?? 0),
    };
  } catch (error) {
    return { ok: false, error: (error instanceof Error && error.message) || 'Unable to reach Office Brain Hub' };
  }
}

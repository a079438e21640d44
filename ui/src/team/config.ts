import { endpoint } from '../endpoints';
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

export function readTeamBrainConfig(): TeamBrainConfig {
  return SovereignStorage.read<TeamBrainConfig>(TEAM_BRAIN_KEY, DEFAULT_TEAM_BRAIN_CONFIG);
}

/** The port of this desktop's own hub: the configured one, or the default when it is 0 or absent. */
export function ownHubPort(config: Partial<TeamBrainConfig>): number {
  return config.hubPort || DEFAULT_HUB_PORT;
}

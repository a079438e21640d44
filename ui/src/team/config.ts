import { endpoint } from '../endpoints';
import { bool, maybe, num, oneOf, record, str } from '../storage/shapes';
import { SovereignStorage } from '../storage/sovereignStorage';

export type TeamRole = 'solo' | 'hub' | 'satellite';

export interface TeamBrainConfig {
  role: TeamRole;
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
/** Sent after every save, with the saved record as detail. */
export const TEAM_BRAIN_CHANGED_EVENT = 'quorvane-team-brain-changed';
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

// A stored record comes back as it was saved: fields it lacks stay missing (they are not filled from
// the defaults), but a field that is present must have its type, else the defaults apply whole.
const storedShape = record<Partial<TeamBrainConfig>>({
  role: maybe(oneOf<TeamRole>('solo', 'hub', 'satellite')),
  teamName: maybe(str),
  hubUrl: maybe(str),
  teamPin: maybe(str),
  hubPort: maybe(num),
  shareKnowledge: maybe(bool),
  shareOllamaGpu: maybe(bool),
  shareRozeVazaviProjects: maybe(bool),
  orgPayoutAddress: maybe(str),
});

/**
 * The stored configuration, or the defaults when nothing usable is stored. The record is typed whole,
 * but one saved by hand or by an older build may lack fields: readers treat a missing field as unset.
 */
export function readTeamBrainConfig(): TeamBrainConfig {
  return SovereignStorage.readChecked(TEAM_BRAIN_KEY, storedShape, DEFAULT_TEAM_BRAIN_CONFIG) as TeamBrainConfig;
}

/** Stores the configuration and tells every listener, also when nothing changed. */
export function saveTeamBrainConfig(config: TeamBrainConfig): void {
  SovereignStorage.write(TEAM_BRAIN_KEY, config);
  if (typeof window !== 'undefined' && typeof window.dispatchEvent === 'function') {
    window.dispatchEvent(new CustomEvent(TEAM_BRAIN_CHANGED_EVENT, { detail: config }));
  }
}

/** The port of this desktop's own hub: the configured one, or the default when it is 0 or absent. */
export function ownHubPort(config: Partial<TeamBrainConfig>): number {
  return config.hubPort || DEFAULT_HUB_PORT;
}

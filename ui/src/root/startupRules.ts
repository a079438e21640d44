import type { ModelEntry } from '../chat/types';
import type { SystemAiStatus } from '../bridge/records';
import { HEARTBEAT_LOG_KEEP, LOCAL_MODEL_ID, NODE_EVENT_LOG_KEEP, SWARM_MODEL_ID } from './defaults';

/** The model list once the backend says what is installed; null keeps the current list. */
export function modelsFromStatus(status: SystemAiStatus | null | undefined): ModelEntry[] | null {
  const installed = (status?.models ?? []).filter((m) => m.is_installed);
  if (!installed.length) return null;
  return [
    { id: LOCAL_MODEL_ID, label: `Quorvane (quorvane-v1 Local • ${installed[0].name})` },
    ...installed.slice(1).map((m) => ({ id: m.id, label: m.name })),
    { id: SWARM_MODEL_ID, label: 'Quorvane P2P Router' },
  ];
}

export function withNodeEvent(logs: string[], message: string): string[] {
  return [...logs.slice(-NODE_EVENT_LOG_KEEP), `[P2P SWARM] ${message}`];
}

export function withHeartbeat(logs: string[], verifiedEvals: number, idleMining: boolean): string[] {
  const line = `[VELTRIM] Mesh heartbeat OK (${verifiedEvals} verified network evals; ${idleMining ? 'Idle Compute Ready' : 'Standby Mode'}).`;
  return [...logs.slice(-HEARTBEAT_LOG_KEEP), line];
}

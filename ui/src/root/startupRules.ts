import type { ModelEntry } from '../chat/types';
import type { SystemAiStatus } from '../bridge/records';
import { localModelLabel } from '../chat/modelEntries';
import { HEARTBEAT_LOG_KEEP, LOCAL_MODEL_ID, NODE_EVENT_LOG_KEEP, SWARM_MODEL_ID } from './defaults';

/**
 * The model list once the backend says what is installed; null keeps the current list. The local entry
 * names the active model (the one the backend answers with), else the first installed one; every other
 * installed model follows in order.
 */
export function modelsFromStatus(status: SystemAiStatus | null | undefined): ModelEntry[] | null {
  const installed = (status?.models ?? []).filter((m) => m.is_installed);
  if (!installed.length) return null;
  const active = installed.find((m) => m.id === status?.active_model_id) ?? installed.find((m) => m.is_active) ?? installed[0];
  return [
    { id: LOCAL_MODEL_ID, label: localModelLabel(active.name), local: true },
    ...installed.filter((m) => m !== active).map((m) => ({ id: m.id, label: m.name, local: true })),
    { id: SWARM_MODEL_ID, label: 'Quorvane P2P Router' },
  ];
}

/**
 * The list after a new answer of the backend: its entries replace the ones it gave before, and the
 * entries the page added itself (cloud providers, custom labels) stay after them in their order.
 */
export function withSyncedModels(current: ModelEntry[], synced: ModelEntry[]): ModelEntry[] {
  return [...synced, ...current.filter((m) => !m.local && m.id !== SWARM_MODEL_ID)];
}

/** The chosen entry, or the local entry when the list no longer holds it (a model that became the active one). */
export const chosenIn = (models: ModelEntry[], id: string) => (models.some((m) => m.id === id) ? id : LOCAL_MODEL_ID);

export function withNodeEvent(logs: string[], message: string): string[] {
  return [...logs.slice(-NODE_EVENT_LOG_KEEP), `[P2P SWARM] ${message}`];
}

export function withHeartbeat(logs: string[], verifiedEvals: number, idleMining: boolean): string[] {
  const line = `[VELTRIM] Mesh heartbeat OK (${verifiedEvals} verified network evals; ${idleMining ? 'Idle Compute Ready' : 'Standby Mode'}).`;
  return [...logs.slice(-HEARTBEAT_LOG_KEEP), line];
}

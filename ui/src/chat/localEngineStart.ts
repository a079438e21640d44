// The local engine the page starts at launch: llama-server on the active model, when that model is an
// installed GGUF file and the program is installed but not running (what the model card promises with
// "Auto-spawns on prompt"). A turn that needs it meanwhile waits for the start, with the reason shown
// in the chat; a failed start is told once, in the chat, with its cause.
import { errorText, invokeOrPreview } from '../bridge/invoke';
import type { ModelInfo, SystemAiStatus } from '../bridge/records';

/** The active model when llama-server should be started for it; null otherwise. */
export function modelToStart(status: SystemAiStatus | null | undefined): ModelInfo | null {
  if (!status || !status.llama_server_installed || status.llama_server_running) return null;
  const active = (status.models ?? []).find((m) => m.id === status.active_model_id);
  return active && active.is_installed && active.source === 'llama_cpp' ? active : null;
}

export const engineStartingText = (modelName: string) => `⏳ Starting the local engine (llama-server with ${modelName})...`;

export const engineFailedNotice = (modelName: string, error: string) =>
  `**[Local Engine]** llama-server could not be started with ${modelName}: ${error}`;

export interface LocalEngineStart {
  model: ModelInfo;
  /** True until the start command has answered. */
  pending: boolean;
  /** Settles once the start has ended: null when llama-server started, else the error text. */
  done: Promise<string | null>;
}

export function startLocalEngine(model: ModelInfo): LocalEngineStart {
  const start: LocalEngineStart = { model, pending: true, done: Promise.resolve(null) };
  start.done = invokeOrPreview<string>('start_llama_server_cmd', { modelId: model.id })
    .then(
      () => null,
      (error: unknown) => errorText(error),
    )
    .finally(() => {
      start.pending = false;
    });
  return start;
}

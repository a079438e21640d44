// The local engine: the backend starts llama-server for the active model when a turn needs it (what the
// model card promises with "Auto-spawns on prompt"), and the page asks for it at launch so that the first
// turn finds it warm. A turn that meets a start under way says so in the chat while it waits; a failed
// start is told once, in the chat, with its cause.
import { invokeOrPreview } from '../bridge/invoke';
import { untilStopped } from './pipeline';

export interface LocalEngineState {
  state: 'none' | 'ready' | 'starting' | 'failed';
  model_id: string | null;
  model_name: string | null;
  error: string | null;
}

const STATES: readonly string[] = ['none', 'ready', 'starting', 'failed'];
const textOrNull = (value: unknown) => (typeof value === 'string' ? value : null);

/** The backend's answer when it has the expected shape; null otherwise. */
export function readEngineState(value: unknown): LocalEngineState | null {
  if (!value || typeof value !== 'object') return null;
  const record = value as Record<string, unknown>;
  if (typeof record.state !== 'string' || !STATES.includes(record.state)) return null;
  return {
    state: record.state as LocalEngineState['state'],
    model_id: textOrNull(record.model_id),
    model_name: textOrNull(record.model_name),
    error: textOrNull(record.error),
  };
}

export const engineStartingText = (modelName: string) => `⏳ Starting the local engine (llama-server with ${modelName})...`;

export const engineFailedNotice = (modelName: string, error: string) =>
  `**[Local Engine]** llama-server could not be started with ${modelName}: ${error}`;

/** Asks the backend for the local engine; with `wait` it answers once a start under way has ended. */
export function askLocalEngine(wait: boolean): Promise<LocalEngineState | null> {
  return invokeOrPreview<unknown>('ensure_local_engine_cmd', { wait }).then(readEngineState, () => null);
}

/**
 * Tells each failed start once: the notice for a failure not told since the engine last started or
 * served; null for everything else (a failure the backend keeps answering until something changed).
 */
export function failureTeller(): (state: LocalEngineState | null) => string | null {
  let told: string | null = null;
  return (state) => {
    if (!state || state.state === 'none') return null;
    if (state.state !== 'failed') {
      told = null;
      return null;
    }
    const key = `${state.model_id}\n${state.error}`;
    if (key === told) return null;
    told = key;
    return engineFailedNotice(state.model_name ?? state.model_id ?? 'the active model', state.error ?? '');
  };
}

/** What a turn learnt before it asked the backend. */
export interface EngineTurn {
  /** The failure notice to show, once per failure. */
  notice: string | null;
  /** The model the engine serves (the one that answers the turn), when it is ready. */
  servingModel: string | null;
}

export interface LocalEngine {
  /** At launch: has the engine started for the active model when needed; the failure notice, if any. */
  launch(): Promise<string | null>;
  /**
   * Before a turn asks the backend: waits while a start is under way, with the reason shown through
   * `showStatus`.
   */
  beforeTurn(signal: AbortSignal, showStatus: (text: string | null) => void): Promise<EngineTurn>;
}

export function localEngine(ask: (wait: boolean) => Promise<LocalEngineState | null> = askLocalEngine): LocalEngine {
  const tell = failureTeller();
  return {
    async launch() {
      return tell(await ask(true));
    },
    async beforeTurn(signal, showStatus) {
      let state = await untilStopped(ask(false), signal);
      if (state?.state === 'starting') {
        showStatus(engineStartingText(state.model_name ?? state.model_id ?? ''));
        try {
          state = await untilStopped(ask(true), signal);
        } finally {
          showStatus(null);
        }
      }
      return { notice: tell(state), servingModel: state?.state === 'ready' ? (state.model_name ?? state.model_id) : null };
    },
  };
}

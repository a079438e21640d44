// Requests to the Ollama daemon on the loopback address. A browser page may call it directly: its
// origin (http://127.0.0.1 or localhost) is on Ollama's default list of allowed origins. The desktop
// window's page has the app's own scheme as its origin, which Ollama refuses unless the user edits
// the daemon's settings; there the shell relays the request (`__QUORVANE_INTERNALS__.localEngineFetch`,
// sealed to the app's top frame like the bridge) and Ollama sees a request without a browser origin.
import { endpoint } from '../endpoints';
import { INTERNAL_BRIDGE_GLOBAL } from '../shell';

type EngineFetch = (engine: 'ollama', path: string, init?: RequestInit) => Promise<Response>;

function shellRelay(): EngineFetch | null {
  const internals = (globalThis as Record<string, unknown>)[INTERNAL_BRIDGE_GLOBAL] as { localEngineFetch?: unknown } | undefined;
  return typeof internals?.localEngineFetch === 'function' ? (internals.localEngineFetch as EngineFetch) : null;
}

/** fetch() of an Ollama path ("/api/tags"), through the shell's relay when the page runs in the window. */
export function ollamaFetch(path: string, init?: RequestInit): Promise<Response> {
  const relay = shellRelay();
  return relay ? relay('ollama', path, init) : fetch(endpoint('ollama') + path, init);
}

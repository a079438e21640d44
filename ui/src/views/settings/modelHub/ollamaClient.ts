import { errorText } from '../../../bridge/invoke';
import { listOf, maybe, num, record, str } from '../../../storage/shapes';
import { formatBytes } from './formatBytes';
import { PullStreamParser, type PullProgress } from './pullStream';

export const DEFAULT_OLLAMA_ENDPOINT = 'http://127.0.0.1:11434';

export interface InstalledOllamaModel {
  name: string;
  model: string;
  size: number;
  size_formatted: string;
  digest: string;
  details: Record<string, unknown>;
  modified_at: string;
}

export type ConnectionCheck = { ok: true; modelCount: number } | { ok: false; modelCount: 0; error: string };

const tagEntry = record({
  name: str,
  model: maybe(str),
  size: maybe(num),
  digest: maybe(str),
  details: maybe((v: unknown) => (v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : undefined)),
  modified_at: maybe(str),
});
const tagList = listOf(tagEntry);

function trimEndpoint(url: string): string {
  return url.endsWith('/') ? url.slice(0, -1) : url;
}

function modelsOf(body: unknown): unknown[] {
  const models = body && typeof body === 'object' ? (body as { models?: unknown }).models : undefined;
  return Array.isArray(models) ? models : [];
}

/** The Ollama daemon's REST interface, as the model hub panel uses it. */
export class OllamaHubClient {
  private endpoint: string;

  constructor(endpoint = DEFAULT_OLLAMA_ENDPOINT) {
    this.endpoint = trimEndpoint(endpoint);
  }

  setEndpoint(url: string): void {
    this.endpoint = trimEndpoint(url);
  }

  get base(): string {
    return this.endpoint;
  }

  async checkConnection(): Promise<ConnectionCheck> {
    try {
      const response = await fetch(`${this.endpoint}/api/tags`);
      if (!response.ok) return { ok: false, modelCount: 0, error: `HTTP ${response.status} ${response.statusText}` };
      return { ok: true, modelCount: modelsOf(await response.json()).length };
    } catch (error) {
      return { ok: false, modelCount: 0, error: errorText(error) || 'Connection refused (Daemon offline)' };
    }
  }

  async fetchInstalledModels(): Promise<InstalledOllamaModel[]> {
    const response = await fetch(`${this.endpoint}/api/tags`);
    if (!response.ok) throw new Error(`Failed to query Ollama tags: HTTP ${response.status}`);
    // Entries without a name, or with fields of the wrong type, are left out.
    return (tagList(modelsOf(await response.json())) ?? []).map((m) => {
      const size = m.size && m.size > 0 ? Math.round(m.size) : 0;
      return {
        name: m.name,
        model: m.model ?? m.name,
        size,
        size_formatted: formatBytes(size),
        digest: m.digest ?? '',
        details: m.details ?? {},
        modified_at: m.modified_at ?? '',
      };
    });
  }

  async pullModelStream(name: string, onProgress: (progress: PullProgress) => void): Promise<void> {
    const response = await fetch(`${this.endpoint}/api/pull`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ name, stream: true }),
    });
    if (!response.ok) throw new Error(`Ollama pull error (${response.status}): ${await response.text()}`);
    if (!response.body) throw new Error('Response body is null, cannot stream download');
    const parser = new PullStreamParser();
    const reader = response.body.getReader();
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      for (const progress of parser.push(value)) onProgress(progress);
    }
  }

  async deleteModel(name: string): Promise<void> {
    const response = await fetch(`${this.endpoint}/api/delete`, {
      method: 'DELETE',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ name }),
    });
    if (!response.ok) throw new Error(`Failed to delete model ${name}: ${await response.text()}`);
  }
}

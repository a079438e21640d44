// Ollama's pull answer is a stream of JSON lines (NDJSON). Chunks may cut a line, or a multi-byte
// character, anywhere: bytes are decoded in streaming mode and only complete lines are parsed.

export interface PullProgress {
  status: string;
  completed: number;
  total: number;
  percent: number;
  digest?: string;
}

function count(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : 0;
}

/** One line of the stream as progress; null for a blank line or one that is not a JSON object. */
export function progressFromLine(line: string): PullProgress | null {
  if (!line.trim()) return null;
  let parsed: unknown;
  try {
    parsed = JSON.parse(line);
  } catch {
    return null;
  }
  if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) return null;
  const fields = parsed as Record<string, unknown>;
  const completed = count(fields.completed);
  const total = count(fields.total);
  const percent = total > 0 ? Math.min(100, Math.round((completed / total) * 100)) : 0;
  const progress: PullProgress = {
    status: typeof fields.status === 'string' ? fields.status : 'Downloading...',
    completed,
    total,
    percent,
  };
  if (typeof fields.digest === 'string') progress.digest = fields.digest;
  return progress;
}

/** Feeds byte chunks; answers the progress of every line the chunk completed. */
export class PullStreamParser {
  private readonly decoder = new TextDecoder('utf-8');
  private buffer = '';

  push(chunk: Uint8Array): PullProgress[] {
    this.buffer += this.decoder.decode(chunk, { stream: true });
    const lines = this.buffer.split('\n');
    this.buffer = lines.pop() ?? '';
    return lines.map(progressFromLine).filter((p): p is PullProgress => p !== null);
  }

  /** The unfinished rest when the stream ends: a line without its line feed is not reported. */
  get pending(): string {
    return this.buffer;
  }
}

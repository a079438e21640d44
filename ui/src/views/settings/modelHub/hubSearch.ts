import { endpoint } from '../../../endpoints';

export interface HubSearchResult {
  id: string;
  author: string;
  downloads: number;
  likes: number;
  tags: string[];
}

export type HubTask = 'all' | 'chat' | 'code' | 'vision';

function nonNegative(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) && value > 0 ? Math.floor(value) : 0;
}

/** One entry of the hub's answer; anything of the wrong type takes its default. */
export function hubResultFrom(entry: unknown): HubSearchResult {
  const fields = entry && typeof entry === 'object' && !Array.isArray(entry) ? (entry as Record<string, unknown>) : {};
  const id = typeof fields.id === 'string' && fields.id ? fields.id : typeof fields.modelId === 'string' && fields.modelId ? fields.modelId : 'unknown';
  const slash = id.indexOf('/');
  return {
    id,
    author: slash > 0 ? id.slice(0, slash) : 'community',
    downloads: nonNegative(fields.downloads),
    likes: nonNegative(fields.likes),
    tags: Array.isArray(fields.tags) ? fields.tags.slice(0, 6).filter((t): t is string => typeof t === 'string') : [],
  };
}

/** The search text sent: the query, or "instruct", followed by the task unless it is "all". */
export function hubSearchText(query: string, task: HubTask = 'all'): string {
  const q = query.trim() || 'instruct';
  return task === 'all' ? q : `${q} ${task}`;
}

/** GGUF repositories of the public model hub, most downloaded first. */
export async function searchModelHub(query: string, task: HubTask = 'all'): Promise<HubSearchResult[]> {
  const url = `${endpoint('model_hub')}/api/models?filter=gguf&search=${encodeURIComponent(hubSearchText(query, task))}&sort=downloads&direction=-1&limit=10`;
  const response = await fetch(url);
  if (!response.ok) throw new Error(`Hugging Face API returned ${response.status}`);
  let body: unknown;
  try {
    body = await response.json();
  } catch {
    throw new Error('Hugging Face API answered something that is not JSON');
  }
  if (!Array.isArray(body)) throw new Error('Hugging Face API answered something that is not a list of models');
  return body.map(hubResultFrom);
}

/** The repository page of a search result; each path segment is encoded, so an id cannot leave the hub's pages. */
export function hubRepositoryUrl(id: string): string {
  return `${endpoint('preset_model_hub')}/${id.split('/').map(encodeURIComponent).join('/')}`;
}

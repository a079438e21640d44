import list from './endpoints.json';

// Every outside address the page uses. The "connect" entries are also the
// connect-src sources of the content security policy (scripts/csp.mjs), in order.
export type ConnectEndpointId = (typeof list.connect)[number]['id'];
export type LinkEndpointId = (typeof list.links)[number]['id'];
export type EndpointId = ConnectEndpointId | LinkEndpointId;

// A raw local-storage key may point any address elsewhere (tests aim them at
// loopback stand-ins). Only http(s) and ws(s) addresses are taken.
export const ENDPOINT_OVERRIDES_KEY = 'quorvane_endpoint_overrides';

const defaults = new Map<string, string>(
  [...list.connect, ...list.links].map((entry) => [entry.id, entry.url]),
);

function isAcceptedUrl(value: unknown): value is string {
  if (typeof value !== 'string') return false;
  try {
    const url = new URL(value);
    return ['http:', 'https:', 'ws:', 'wss:'].includes(url.protocol);
  } catch {
    return false;
  }
}

function readOverrides(): Record<string, string> {
  try {
    const raw = globalThis.localStorage?.getItem(ENDPOINT_OVERRIDES_KEY);
    if (!raw) return {};
    const parsed: unknown = JSON.parse(raw);
    if (!parsed || typeof parsed !== 'object') return {};
    const accepted: Record<string, string> = {};
    for (const [id, url] of Object.entries(parsed)) {
      if (defaults.has(id) && isAcceptedUrl(url)) accepted[id] = url;
    }
    return accepted;
  } catch {
    return {};
  }
}

/** The address of an outside service, without a trailing slash. */
export function endpoint(id: EndpointId): string {
  const url = readOverrides()[id] ?? defaults.get(id) ?? '';
  return url.replace(/\/+$/, '');
}

import list from './endpoints.json';

// Every outside address the page uses. The "connect" entries are also the
// connect-src sources of the content security policy (scripts/csp.mjs), in order.
export type ConnectEndpointId = (typeof list.connect)[number]['id'];
export type LinkEndpointId = (typeof list.links)[number]['id'];
// Local daemons on the loopback address, which the policy admits on any port already.
export type LoopbackEndpointId = (typeof list.loopback)[number]['id'];
export type EndpointId = ConnectEndpointId | LinkEndpointId | LoopbackEndpointId;

// Outside addresses can be pointed elsewhere only by whoever starts the page: the desktop shell
// (from its environment) or a test harness defines this global before any page script runs. Nothing
// the page stores can change it, so a restored backup never re-points an address. Only http(s) and
// ws(s) addresses of known ids are taken.
export const ENDPOINT_OVERRIDES_GLOBAL = '__QUORVANE_ENDPOINT_OVERRIDES__';

const defaults = new Map<string, string>(
  [...list.connect, ...list.loopback, ...list.links].map((entry) => [entry.id, entry.url]),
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
  const given: unknown = (globalThis as Record<string, unknown>)[ENDPOINT_OVERRIDES_GLOBAL];
  if (!given || typeof given !== 'object') return {};
  const accepted: Record<string, string> = {};
  for (const [id, url] of Object.entries(given)) {
    if (defaults.has(id) && isAcceptedUrl(url)) accepted[id] = url;
  }
  return accepted;
}

/** The address of an outside service, without a trailing slash. */
export function endpoint(id: EndpointId): string {
  const url = readOverrides()[id] ?? defaults.get(id) ?? '';
  return url.replace(/\/+$/, '');
}

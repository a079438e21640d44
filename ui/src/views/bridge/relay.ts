import { endpoint } from '../../endpoints';
import { bool, maybe, record, str, withDefault } from '../../storage/shapes';
import { envelopeShape, type Envelope, type PublicJwk } from './crypto';

// The mailbox relay the desktop and the remote browser meet at. Its bases are settings, tried in
// order; each request has its own time-out. Replies are shape-checked: a reply of the wrong shape
// counts as no answer.

export const DESKTOP_LABEL = 'Quorvane Home Desktop (Local GGUF / Ollama)';
export const SESSION_TTL_SECS = 900;

/** The relay bases in order: blank entries dropped, trailing "/" removed. */
export function relayBases(): string[] {
  return [endpoint('veltrim_https'), endpoint('veltrim_http'), endpoint('bridge_relay_local')]
    .map((base) => base.trim().replace(/\/+$/, ''))
    .filter(Boolean);
}

const JSON_HEADERS = { 'Content-Type': 'application/json' };

function post(url: string, body: unknown, timeoutMs: number): Promise<Response> {
  return fetch(url, { method: 'POST', headers: JSON_HEADERS, body: JSON.stringify(body), signal: AbortSignal.timeout(timeoutMs) });
}

function get(url: string, timeoutMs: number): Promise<Response> {
  return fetch(url, { signal: AbortSignal.timeout(timeoutMs) });
}

const registerShape = record({ session_id: str });

/** Registers a session; answers its id, or null on any failure (the caller tries the next base). */
export async function registerSession(base: string, pinCode: string, publicJwk: PublicJwk): Promise<string | null> {
  try {
    const response = await post(
      `${base}/bridge/register`,
      { pin_code: pinCode, desktop_pub_jwk: publicJwk, desktop_label: DESKTOP_LABEL, ttl_secs: SESSION_TTL_SECS },
      4000,
    );
    if (!response.ok) return null;
    const body = registerShape(await response.json());
    return body && body.session_id ? body.session_id : null;
  } catch {
    return null;
  }
}

export interface SessionStatus {
  revoked: boolean;
  paired: boolean;
  browser_pub_jwk?: unknown;
  browser_label?: string;
}

const statusShape = record<SessionStatus>({
  revoked: withDefault(bool, false),
  paired: withDefault(bool, false),
  browser_pub_jwk: maybe((v: unknown) => v),
  browser_label: maybe(str),
});

/** The session's pairing state, or null when the relay gave no usable answer. */
export async function sessionStatus(base: string, sessionId: string): Promise<SessionStatus | null> {
  try {
    const response = await get(`${base}/bridge/status?session_id=${encodeURIComponent(sessionId)}`, 3500);
    if (!response.ok) return null;
    return statusShape(await response.json()) ?? null;
  } catch {
    return null;
  }
}

export type PollResult = { kind: 'closed' } | { kind: 'idle' } | { kind: 'request'; envelope: Envelope };

/** One mailbox check: a request, nothing, or the end of the session (404 or 410). */
export async function pollMailbox(base: string, sessionId: string): Promise<PollResult> {
  try {
    const response = await get(`${base}/bridge/poll?session_id=${encodeURIComponent(sessionId)}`, 4000);
    if (response.status === 404 || response.status === 410) return { kind: 'closed' };
    if (!response.ok) return { kind: 'idle' };
    const body = (await response.json()) as { has_request?: unknown; envelope?: unknown } | null;
    if (body?.has_request !== true) return { kind: 'idle' };
    const envelope = envelopeShape(body.envelope);
    return envelope ? { kind: 'request', envelope } : { kind: 'idle' };
  } catch {
    return { kind: 'idle' };
  }
}

/** Drops an encrypted reply into the mailbox; the answer is not used. */
export async function respond(base: string, sessionId: string, envelope: Envelope): Promise<void> {
  try {
    await post(
      `${base}/bridge/respond`,
      { session_id: sessionId, req_id: envelope.req_id, iv_b64: envelope.iv_b64, ciphertext_b64: envelope.ciphertext_b64 },
      5000,
    );
  } catch {
    // The remote side asks again; nothing to do here.
  }
}

export async function disconnectSession(base: string, sessionId: string): Promise<void> {
  try {
    await post(`${base}/bridge/disconnect`, { session_id: sessionId }, 3000);
  } catch {
    // The session lapses at the relay anyway.
  }
}

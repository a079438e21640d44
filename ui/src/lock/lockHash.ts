// App lock password records. New records are salted PBKDF2-SHA-256; a record
// from before (bare SHA-256 hex) still unlocks and is replaced on that unlock.

const encoder = new TextEncoder();
export const PBKDF2_ITERATIONS = 600_000;
const SALT_BYTES = 16;
const KEY_BITS = 256;
const RECORD_TAG = 'pbkdf2-sha256';

function subtle(): SubtleCrypto {
  const s = globalThis.crypto?.subtle;
  if (!s) throw new Error('Web Crypto is unavailable');
  return s;
}

export function toHex(bytes: ArrayBuffer | Uint8Array): string {
  const view = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  return Array.from(view, (b) => b.toString(16).padStart(2, '0')).join('');
}

function fromHex(hex: string): Uint8Array<ArrayBuffer> {
  const out = new Uint8Array(hex.length / 2);
  for (let i = 0; i < out.length; i++) out[i] = parseInt(hex.slice(i * 2, i * 2 + 2), 16);
  return out;
}

/** SHA-256 of the text's UTF-8 bytes as 64 lower-case hex digits. */
export async function sha256Hex(text: string): Promise<string> {
  return toHex(await subtle().digest('SHA-256', encoder.encode(text)));
}

async function pbkdf2Hex(password: string, salt: Uint8Array<ArrayBuffer>, iterations: number): Promise<string> {
  const key = await subtle().importKey('raw', encoder.encode(password), 'PBKDF2', false, ['deriveBits']);
  const bits = await subtle().deriveBits({ name: 'PBKDF2', hash: 'SHA-256', salt, iterations }, key, KEY_BITS);
  return toHex(bits);
}

/** A stored lock record: "pbkdf2-sha256$<iterations>$<salt hex>$<hash hex>". */
export async function createLockRecord(password: string, iterations = PBKDF2_ITERATIONS): Promise<string> {
  const salt = globalThis.crypto.getRandomValues(new Uint8Array(SALT_BYTES));
  return [RECORD_TAG, iterations, toHex(salt), await pbkdf2Hex(password, salt, iterations)].join('$');
}

const LEGACY_RECORD = /^[0-9a-f]{64}$/;
const SALTED_RECORD = /^pbkdf2-sha256\$(\d{1,9})\$([0-9a-f]{2,128})\$([0-9a-f]{64})$/;

export function isLockRecord(stored: string): boolean {
  return LEGACY_RECORD.test(stored) || SALTED_RECORD.test(stored);
}

function sameText(a: string, b: string): boolean {
  if (a.length !== b.length) return false;
  let diff = 0;
  for (let i = 0; i < a.length; i++) diff |= a.charCodeAt(i) ^ b.charCodeAt(i);
  return diff === 0;
}

export interface LockCheck {
  ok: boolean;
  /** A salted record to store in place of a legacy one after a correct password. */
  upgraded?: string;
}

export async function checkLockPassword(password: string, stored: string): Promise<LockCheck> {
  if (LEGACY_RECORD.test(stored)) {
    if (!sameText(await sha256Hex(password), stored)) return { ok: false };
    return { ok: true, upgraded: await createLockRecord(password) };
  }
  const salted = SALTED_RECORD.exec(stored);
  if (!salted) return { ok: false };
  const iterations = Number(salted[1]);
  if (iterations < 1) return { ok: false };
  const hash = await pbkdf2Hex(password, fromHex(salted[2]), iterations);
  return { ok: sameText(hash, salted[3]) };
}

// Back-off on wrong passwords: free tries first, then a doubling wait.
export interface LockBackoff {
  failures: number;
  /** Epoch milliseconds before which no attempt is checked. */
  until: number;
}

export const FREE_ATTEMPTS = 3;
export const MAX_WAIT_MS = 5 * 60_000;

export function waitAfterFailures(failures: number): number {
  if (failures < FREE_ATTEMPTS) return 0;
  return Math.min(MAX_WAIT_MS, 1000 * 2 ** (failures - FREE_ATTEMPTS));
}

export function afterFailure(previous: LockBackoff | null, now: number): LockBackoff {
  const failures = (previous?.failures ?? 0) + 1;
  return { failures, until: now + waitAfterFailures(failures) };
}

export function parseBackoff(raw: string | null): LockBackoff | null {
  if (!raw) return null;
  try {
    const value = JSON.parse(raw) as Partial<LockBackoff>;
    if (typeof value.failures !== 'number' || typeof value.until !== 'number') return null;
    return { failures: value.failures, until: value.until };
  } catch {
    return null;
  }
}

/** Seconds still to wait before the next attempt is checked (0 when free). */
export function secondsToWait(backoff: LockBackoff | null, now: number): number {
  if (!backoff || backoff.until <= now) return 0;
  return Math.ceil((backoff.until - now) / 1000);
}

import { record, str, type Shape } from '../../storage/shapes';

// The Dira Vodivu's end-to-end encryption, on the Web Cryptography API alone: a fresh P-256 key pair
// per registration, ECDH with the remote browser's public key, and the raw 32-byte x-coordinate of the
// shared point used as the AES-256-GCM key (no hash, no KDF: the hosted browser client does the same,
// so this must not change). Each message gets a fresh random 12-byte nonce and a 128-bit tag.

export interface Envelope {
  req_id: string;
  iv_b64: string;
  ciphertext_b64: string;
}

export interface PublicJwk {
  kty: 'EC';
  crv: 'P-256';
  x: string;
  y: string;
  [member: string]: unknown;
}

export const publicJwkShape: Shape<PublicJwk> = (value) => {
  const checked = record({ kty: str, crv: str, x: str, y: str })(value);
  if (!checked || checked.kty !== 'EC' || checked.crv !== 'P-256') return undefined;
  return { ...(value as object), ...checked } as PublicJwk;
};

export const envelopeShape: Shape<Envelope> = record<Envelope>({ req_id: str, iv_b64: str, ciphertext_b64: str });

const ECDH = { name: 'ECDH', namedCurve: 'P-256' } as const;

function randomUint32(): number {
  return crypto.getRandomValues(new Uint32Array(1))[0];
}

/** Two random three-digit groups, each 100 to 999, joined by a hyphen ("NNN-NNN"). */
export function pairingCode(random: () => number = randomUint32): string {
  const group = () => 100 + (random() % 900);
  return `${group()}-${group()}`;
}

export function toBase64(bytes: Uint8Array): string {
  let text = '';
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(text);
}

export function fromBase64(text: string): Uint8Array<ArrayBuffer> {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

/** A fresh key pair; the private half can derive but never be exported. */
export async function makeKeyPair(): Promise<{ privateKey: CryptoKey; publicJwk: PublicJwk }> {
  const pair = await crypto.subtle.generateKey(ECDH, false, ['deriveBits']);
  const publicJwk = (await crypto.subtle.exportKey('jwk', pair.publicKey)) as PublicJwk;
  return { privateKey: pair.privateKey, publicJwk };
}

/** "0x" + 6 hex digits + "..." + 4 hex digits of SHA-256("x:y"), for people to compare keys by eye. */
export async function fingerprint(jwk: { x?: unknown; y?: unknown }): Promise<string> {
  const x = typeof jwk.x === 'string' ? jwk.x : '';
  const y = typeof jwk.y === 'string' ? jwk.y : '';
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', new TextEncoder().encode(`${x}:${y}`)));
  const hex = Array.from(digest.subarray(0, 6), (b) => b.toString(16).padStart(2, '0')).join('');
  return `0x${hex.slice(0, 6)}...${hex.slice(-4)} (AES-256-GCM)`;
}

/** The remote browser's public key; rejects when it is not a P-256 point. */
export async function importBrowserKey(jwk: unknown): Promise<CryptoKey> {
  const checked = publicJwkShape(jwk);
  if (!checked) throw new Error('not a P-256 public key');
  return crypto.subtle.importKey('jwk', { kty: 'EC', crv: 'P-256', x: checked.x, y: checked.y, ext: true }, ECDH, true, []);
}

/** The session key: the 32-byte x-coordinate of the ECDH point, as it is, as a non-exportable AES-256-GCM key. */
export async function deriveSessionKey(privateKey: CryptoKey, browserKey: CryptoKey): Promise<CryptoKey> {
  const secret = await crypto.subtle.deriveBits({ name: 'ECDH', public: browserKey }, privateKey, 256);
  return crypto.subtle.importKey('raw', secret, { name: 'AES-GCM' }, false, ['encrypt', 'decrypt']);
}

/** Encrypts the JSON text of `value` under a fresh nonce. */
export async function sealEnvelope(key: CryptoKey, reqId: string, value: unknown): Promise<Envelope> {
  const iv = crypto.getRandomValues(new Uint8Array(12));
  const plain = new TextEncoder().encode(JSON.stringify(value));
  const sealed = new Uint8Array(await crypto.subtle.encrypt({ name: 'AES-GCM', iv, tagLength: 128 }, key, plain));
  return { req_id: reqId, iv_b64: toBase64(iv), ciphertext_b64: toBase64(sealed) };
}

/** Decrypts and parses an envelope; rejects when anything was changed or does not parse. */
export async function openEnvelope(key: CryptoKey, envelope: Envelope): Promise<unknown> {
  const iv = fromBase64(envelope.iv_b64);
  const sealed = fromBase64(envelope.ciphertext_b64);
  const plain = await crypto.subtle.decrypt({ name: 'AES-GCM', iv, tagLength: 128 }, key, sealed);
  return JSON.parse(new TextDecoder('utf-8', { fatal: true }).decode(plain));
}

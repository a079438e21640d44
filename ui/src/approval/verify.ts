// How the approval gate confirms that the person at the machine approves: the session PIN, the app
// lock password, or a platform passkey. Only methods that can verify here are offered; secrets are
// kept as salted hash records, and wrong answers earn a growing wait.
import {
  afterFailure,
  checkLockPassword,
  createLockRecord,
  parseBackoff,
  secondsToWait,
} from '../lock/lockHash';
import { CHAT_KEYS, readKey } from '../chat/storedKeys';
import { RAW_KEYS, readRaw } from '../storage/rawKeys';
import { setItemOrReport } from '../storage/storageFull';

export type AuthMethod = 'passkey' | 'password' | 'pin';

export const METHOD_LABELS: Record<AuthMethod, string> = {
  passkey: 'FaceID / WebAuthn Passkey',
  password: 'Local App Password',
  pin: 'Session PIN',
};

/** The credential id (base64url) of a passkey bound to approvals, when one was registered. */
export const PASSKEY_KEY = 'quorvane_approval_passkey';
export const PIN_DIGITS = 4;
const PIN_ITERATIONS = 200_000;

export function isSessionPin(pin: string): boolean {
  return new RegExp(`^\\d{${PIN_DIGITS}}$`).test(pin);
}

/** Stores a new session PIN (four digits) as a salted hash record. */
export async function setSessionPin(pin: string): Promise<boolean> {
  if (!isSessionPin(pin)) return false;
  const ok = setItemOrReport(CHAT_KEYS.sessionPin, await createLockRecord(pin, PIN_ITERATIONS));
  if (ok) globalThis.localStorage?.removeItem(CHAT_KEYS.sessionPinBackoff);
  return ok;
}

export function clearSessionPin(): void {
  globalThis.localStorage?.removeItem(CHAT_KEYS.sessionPin);
  globalThis.localStorage?.removeItem(CHAT_KEYS.sessionPinBackoff);
}

async function platformAuthenticator(): Promise<boolean> {
  try {
    const credential = globalThis.PublicKeyCredential as
      | { isUserVerifyingPlatformAuthenticatorAvailable?: () => Promise<boolean> }
      | undefined;
    return !!(await credential?.isUserVerifyingPlatformAuthenticatorAvailable?.());
  } catch {
    return false;
  }
}

/** The methods that can verify on this machine, in the gate's order. */
export async function availableMethods(): Promise<AuthMethod[]> {
  const methods: AuthMethod[] = [];
  if (readKey(PASSKEY_KEY) && (await platformAuthenticator())) methods.push('passkey');
  if (readRaw(RAW_KEYS.appLockHash)) methods.push('password');
  if (readKey(CHAT_KEYS.sessionPin)) methods.push('pin');
  return methods;
}

export function waitText(seconds: number): string {
  return `Too many attempts. Try again in ${seconds} s.`;
}

/** null when verified, else the reason shown in the gate. */
async function checkWithBackoff(secret: string, record: string, backoffKey: string, wrong: string): Promise<string | null> {
  const backoff = parseBackoff(readKey(backoffKey));
  const wait = secondsToWait(backoff, Date.now());
  if (wait > 0) return waitText(wait);
  const check = await checkLockPassword(secret, record);
  if (!check.ok) {
    setItemOrReport(backoffKey, JSON.stringify(afterFailure(backoff, Date.now())));
    return wrong;
  }
  globalThis.localStorage?.removeItem(backoffKey);
  return null;
}

function fromBase64Url(text: string): Uint8Array<ArrayBuffer> {
  const base64 = text.replace(/-/g, '+').replace(/_/g, '/');
  const binary = atob(base64 + '='.repeat((4 - (base64.length % 4)) % 4));
  return Uint8Array.from(binary, (c) => c.charCodeAt(0));
}

async function verifyPasskey(): Promise<string | null> {
  const id = readKey(PASSKEY_KEY);
  if (!id) return 'No passkey is registered for approvals.';
  try {
    const assertion = await navigator.credentials.get({
      publicKey: {
        challenge: crypto.getRandomValues(new Uint8Array(32)),
        allowCredentials: [{ type: 'public-key', id: fromBase64Url(id) }],
        userVerification: 'required',
        timeout: 60_000,
      },
    });
    return assertion ? null : 'Passkey verification was cancelled.';
  } catch {
    return 'Passkey verification failed or was cancelled.';
  }
}

export async function verifyApproval(method: AuthMethod | null, secret: string): Promise<string | null> {
  if (method === null) return null;
  if (method === 'pin') {
    if (!isSessionPin(secret)) return 'PIN must be at least 4 digits';
    return checkWithBackoff(secret, readKey(CHAT_KEYS.sessionPin) ?? '', CHAT_KEYS.sessionPinBackoff, 'Incorrect PIN.');
  }
  if (method === 'password') {
    return checkWithBackoff(secret, readRaw(RAW_KEYS.appLockHash) ?? '', RAW_KEYS.appLockBackoff, 'Incorrect password.');
  }
  return verifyPasskey();
}

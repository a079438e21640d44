// The team hub's access PIN. The shipped default is printed in every copy of the program, so a hub
// never starts with it: the user sets a PIN of their own, or the page makes one.
import { DEFAULT_TEAM_BRAIN_CONFIG } from './config';

export const SHIPPED_HUB_PIN = DEFAULT_TEAM_BRAIN_CONFIG.teamPin;
export const HUB_PIN_MIN_DIGITS = 6;
export const HUB_PIN_MAX_DIGITS = 12;
const GENERATED_DIGITS = 8;

/** Why this PIN cannot protect a hub, or null when it can. */
export function hubPinProblem(pin: string | undefined): string | null {
  const trimmed = (pin ?? '').trim();
  if (!trimmed) return 'Set a Team Access PIN before starting the hub, or generate one.';
  if (trimmed === SHIPPED_HUB_PIN) {
    return 'The shipped default PIN is the same in every copy of Quorvane, so it cannot protect your hub. Set your own Team Access PIN or generate one.';
  }
  if (!/^\d+$/.test(trimmed)) return 'The Team Access PIN may hold digits only (0-9).';
  if (trimmed.length < HUB_PIN_MIN_DIGITS || trimmed.length > HUB_PIN_MAX_DIGITS) {
    return `The Team Access PIN needs ${HUB_PIN_MIN_DIGITS} to ${HUB_PIN_MAX_DIGITS} digits.`;
  }
  return null;
}

/** A fresh PIN of eight digits from the platform's cryptographic random source (no modulo bias). */
export function generateHubPin(random: (bytes: Uint8Array) => Uint8Array = (b) => crypto.getRandomValues(b)): string {
  let pin = '';
  const byte = new Uint8Array(1);
  while (pin.length < GENERATED_DIGITS) {
    const value = random(byte)[0];
    if (value < 250) pin += String(value % 10);
  }
  return pin;
}

export type PortCheck = { ok: true; port: number } | { ok: false; error: string };

/** The LAN port field: empty or 0 means the default port; anything else must be a whole number from 1 to 65535. */
export function readHubPort(field: string, fallback: number): PortCheck {
  const trimmed = field.trim();
  if (trimmed === '' || trimmed === '0') return { ok: true, port: fallback };
  if (!/^\d+$/.test(trimmed)) return { ok: false, error: 'The LAN Port may hold digits only.' };
  const port = Number(trimmed);
  if (port < 1 || port > 65535) return { ok: false, error: 'The LAN Port must be a number from 1 to 65535.' };
  return { ok: true, port };
}

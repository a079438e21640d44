import { endpoint } from '../../endpoints';
import { listOf, num, record, str } from '../../storage/shapes';
import { writeRaw } from '../../storage/rawKeys';
import { DASHBOARD_KEYS, readJson } from './settings';

// The settlement ledger the wallet panel keeps. Harvests are simulated: no transaction is sent, the
// signature and slot are made up, and the rows live only in local storage.

export interface SettlementRecord {
  signature: string;
  slot: number;
  type: string;
  amount: number;
  timestamp: string;
  status: string;
}

export const SEED_SETTLEMENTS: readonly SettlementRecord[] = [
  {
    signature: '4vJ9JU1bJJE96FWSJKvHsmmFADCg4gpZQff4P3bkLKi9u9Yj2Jc7hQkA2pN8c3Tz',
    slot: 284910245,
    type: 'Yield Settlement',
    amount: 485.5,
    timestamp: '2026-10-25 15:30 UTC',
    status: 'Finalized',
  },
  {
    signature: '2kXq8PzR5vN3mB7cT9wY4hL6jD1fG8sA5eU2rK7nQ3xV9bM4tC6yH1pJ8wZ5gF2d',
    slot: 284894102,
    type: 'PoCD Epoch Reward',
    amount: 142.25,
    timestamp: '2026-10-24 22:15 UTC',
    status: 'Finalized',
  },
  {
    signature: '5hT3nW8qZ1rF6vB9mK4xC7jP2sL5dG8aY3eU6tN1wR9kM4bV7cX2fH5pJ8zQ3gD6',
    slot: 284841920,
    type: 'Staking Deposit',
    amount: 5000,
    timestamp: '2026-10-23 14:02 UTC',
    status: 'Finalized',
  },
];

export const SETTLEMENT_TYPES = ['Yield Settlement', 'Staking Deposit', 'PoCD Epoch Reward', 'Referral Bonus'] as const;

const settlementShape = record<SettlementRecord>({ signature: str, slot: num, type: str, amount: num, timestamp: str, status: str });

/** The stored ledger row by row (rows of the wrong shape dropped); the seed rows when unreadable. */
export function checkSettlements(value: unknown): SettlementRecord[] {
  return listOf(settlementShape)(value) ?? SEED_SETTLEMENTS.map((r) => ({ ...r }));
}

export const readSettlements = () => checkSettlements(readJson(DASHBOARD_KEYS.settlements));
export const writeSettlements = (rows: readonly SettlementRecord[]) => writeRaw(DASHBOARD_KEYS.settlements, JSON.stringify(rows));

export const SIGNATURE_ALPHABET = '123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz';
export const FALLBACK_SLOT = 284912400;

/** A simulated harvest's ledger row: a made-up signature and slot, stamped with the current UTC time. */
export function harvestRecord(amount: number, lastSlot: number | null, now: Date, random: () => number): SettlementRecord {
  let signature = '';
  for (let i = 0; i < 88; i++) signature += SIGNATURE_ALPHABET[Math.floor(random() * SIGNATURE_ALPHABET.length)];
  const slot = lastSlot ? lastSlot + 1 + Math.floor(random() * 5) : FALLBACK_SLOT;
  const timestamp = `${now.toISOString().replace('T', ' ').slice(0, 16)} UTC`;
  return { signature, slot, type: 'Yield Settlement', amount, timestamp, status: 'Finalized' };
}

/** RFC 4180 quoting: the field in double quotes, inner double quotes doubled. */
const quoted = (field: string) => `"${field.replaceAll('"', '""')}"`;

export const CSV_HEADER = 'Signature,Slot,Type,Amount ($YORN),Timestamp,Status';

export function settlementsCsv(rows: readonly SettlementRecord[]): string {
  return [CSV_HEADER, ...rows.map((r) => [quoted(r.signature), r.slot, quoted(r.type), r.amount, quoted(r.timestamp), quoted(r.status)].join(','))].join('\n');
}

export function csvFileName(now: Date): string {
  return `quorvane-settlements-${now.toISOString().slice(0, 10)}.csv`;
}

export const shortSignature = (signature: string) => `${signature.slice(0, 10)}...${signature.slice(-8)}`;

export type Explorer = 'solana_explorer' | 'solscan';

/** Makes the links to a transaction's page on a block explorer, for the given network. */
export function explorerTxLinks(explorer: Explorer, network: string): (signature: string) => string {
  const base = endpoint(explorer);
  const cluster = encodeURIComponent(network);
  return (signature) => `${base}/tx/${encodeURIComponent(signature)}?cluster=${cluster}`;
}

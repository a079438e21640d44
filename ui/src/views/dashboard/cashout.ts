import { endpoint } from '../../endpoints';
import { USDC_MINT } from '../../solana';

// The cash-out guide's arithmetic and links. Nothing here calls a network: the quote is an estimate.

export const FEE_RATE = 0.02;
export const MIN_BATCH = 10;
const SOL_PER_YORN = 0.0000025;
const USD_PER_SOL = 165;

export interface CashOutFigures {
  /** The amount as a number: 0 when empty, not a number, or negative. */
  amount: number;
  fee: number;
  net: number;
  computeUnits: number;
}

const fourDecimals = (value: number) => Math.round(value * 1e4) / 1e4;

export function cashOutFigures(amountText: string): CashOutFigures {
  const parsed = amountText.trim() === '' ? 0 : Number(amountText);
  const amount = Math.max(0, Number.isFinite(parsed) ? parsed : 0);
  const fee = fourDecimals(amount * FEE_RATE);
  return { amount, fee, net: fourDecimals(Math.max(0, amount - fee)), computeUnits: Math.round(amount * 1000) };
}

/** The amount field's first text: the whole part of the balance from 10 up, else "25". */
export function startAmountText(balance: number): string {
  return balance >= MIN_BATCH ? String(Math.floor(balance)) : '25';
}

export type CashOutTarget = 'USDC' | 'SOL';

export function quoteText(net: number, target: CashOutTarget): string {
  const sol = net * SOL_PER_YORN;
  return target === 'USDC' ? `~${(sol * USD_PER_SOL).toFixed(4)} USDC (pre-launch estimate)` : `~${sol.toFixed(6)} SOL (pre-launch estimate)`;
}

export function jupiterSwapUrl(): string {
  return `${endpoint('jupiter_swap')}/swap/SOL-${encodeURIComponent(USDC_MINT)}`;
}

export function kadoOffRampUrl(address?: string): string {
  const query = 'network=SOLANA&asset=USDC&product=SELL' + (address ? `&onToAddress=${encodeURIComponent(address)}` : '');
  return `${endpoint('kado_offramp')}/?${query}`;
}

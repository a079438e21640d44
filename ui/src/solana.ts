import settings from './solana.json';

// Program ids and addresses on Solana, kept beside the endpoint list. The escrow program and the
// reward token are placeholders until they are deployed; the demo wallet addresses are only ever
// shown (as the example in the address dialog and as the address read before any connection).
export const USDC_MINT: string = settings.USDC_MINT;
export const ESCROW_PROGRAM_ID: string = settings.ESCROW_PROGRAM_ID;
export const YORN_MINT: string = settings.YORN_MINT;

export type WalletKind = 'phantom' | 'solflare' | 'ledger' | 'mpc' | 'manual';
export const DEMO_WALLETS: Readonly<Record<Exclude<WalletKind, 'manual'>, string>> = settings.DEMO_WALLETS;

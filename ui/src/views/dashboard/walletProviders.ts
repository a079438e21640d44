import { EscrowClient } from './escrowClient';

// Browser wallets the webview may offer (Phantom, Solflare). The page only ever asks a wallet for its
// public key; a wallet that is missing or refuses leaves nothing connected, and no stand-in address
// is ever taken in its place.

export type BrowserWalletKind = 'phantom' | 'solflare';

interface KeyLike {
  toString(): string;
}

/** The part of a wallet provider the page uses. */
export interface WalletProvider {
  isPhantom?: boolean;
  isSolflare?: boolean;
  publicKey?: KeyLike | null;
  connect(): Promise<{ publicKey?: KeyLike | null } | boolean | void>;
}

type WalletScope = {
  phantom?: { solana?: WalletProvider };
  solana?: WalletProvider;
  solflare?: WalletProvider;
};

const NAMES: Record<BrowserWalletKind, string> = { phantom: 'Phantom', solflare: 'Solflare' };

export const LEDGER_UNREACHABLE = 'Ledger devices cannot be reached from this window; nothing was connected.';
export const walletMissingText = (kind: BrowserWalletKind) => `${NAMES[kind]} wallet not found in this window; nothing was connected.`;
export const walletRefusedText = (kind: BrowserWalletKind) => `${NAMES[kind]} refused the connection; nothing was connected.`;

const usable = (p: WalletProvider | undefined): p is WalletProvider => !!p && typeof p.connect === 'function';

export function findWalletProvider(kind: BrowserWalletKind, scope: unknown = globalThis): WalletProvider | null {
  const w = (scope ?? {}) as WalletScope;
  if (kind === 'phantom') {
    if (usable(w.phantom?.solana) && w.phantom.solana.isPhantom) return w.phantom.solana;
    if (usable(w.solana) && w.solana.isPhantom) return w.solana;
    return null;
  }
  return usable(w.solflare) && w.solflare.isSolflare ? w.solflare : null;
}

export type WalletConnection = { address: string } | { error: string };

/** Asks the wallet for its public key: the key's address, or the text saying why nothing was connected. */
export async function connectBrowserWallet(kind: BrowserWalletKind, scope: unknown = globalThis): Promise<WalletConnection> {
  const provider = findWalletProvider(kind, scope);
  if (!provider) return { error: walletMissingText(kind) };
  try {
    const answer = await provider.connect();
    const key = (answer && typeof answer === 'object' ? answer.publicKey : null) ?? provider.publicKey;
    const check = EscrowClient.validateAddress(key ? key.toString() : '');
    if (!check.isValid || !check.pubkey) return { error: walletRefusedText(kind) };
    return { address: check.pubkey.toBase58() };
  } catch {
    return { error: walletRefusedText(kind) };
  }
}

import './bufferGlobal';
import { AnchorProvider, BN, Program, type AccountClient } from '@coral-xyz/anchor';
import { Connection, PublicKey, SystemProgram, type Transaction, type TransactionSignature, type VersionedTransaction } from '@solana/web3.js';
import { endpoint } from '../../endpoints';
import { ESCROW_PROGRAM_ID, YORN_MINT } from '../../solana';
import { ESCROW_IDL } from './escrowIdl';
import { endSubscriptionSocket } from './subscriptionSocket';

// The page's client of the escrow program: an address check, a cluster health probe, balances, the
// program's two instructions, the worker-account read and two simulated gatekeeper steps. No key
// pair ever lives in the page: instructions are signed by the wallet given to setProvider. Whoever
// drops a client closes it, which ends the socket its instructions' confirmations opened.

export type Cluster = 'mainnet-beta' | 'devnet';

export interface AddressCheck {
  isValid: boolean;
  pubkey?: PublicKey;
  error?: string;
}

export interface ClusterHealth {
  slot: number;
  blockHeight: number;
  pingMs: number;
  error?: string;
}

export interface WorkerState {
  vestedStake: number;
  isUnlocked: boolean;
  pohcTier: number;
  pohcMultiplier: number;
  dailyEpochAllocation: number;
  burnRateBps: number;
}

/** What a browser wallet's provider offers for signing; the keys stay inside the wallet. */
export interface SigningWallet {
  publicKey: PublicKey;
  signTransaction<T extends Transaction | VersionedTransaction>(tx: T): Promise<T>;
  signAllTransactions<T extends Transaction | VersionedTransaction>(txs: T[]): Promise<T[]>;
}

/** Where a client sends its JSON-RPC requests, and its subscriptions when the endpoint list names a socket. */
export interface RpcTarget {
  rpcUrl: string;
  wsUrl?: string;
}

export const OFF_CURVE_NOTICE = 'Notice: Address is off-curve (PDA account)';
export const PROVIDER_MISSING = 'Provider not initialized';
export const CLIENT_CLOSED = 'Escrow client closed';
/** A request the cluster has not answered by then counts as failed (the library itself never gives up). */
export const RPC_TIMEOUT_MS = 10_000;

const LAMPORTS_PER_TOKEN = 1_000_000_000n;
const U64_MAX = (1n << 64n) - 1n;

/** The mainnet endpoint (the client's default), the public mainnet provider the wallet panel reads, and devnet. */
export function rpcTarget(which: 'mainnet' | 'public-mainnet' | 'devnet'): RpcTarget {
  switch (which) {
    case 'mainnet':
      return { rpcUrl: endpoint('solana_mainnet_rpc') };
    case 'public-mainnet':
      return { rpcUrl: endpoint('solana_public_rpc'), wsUrl: endpoint('solana_public_ws') };
    case 'devnet':
      return { rpcUrl: endpoint('solana_devnet_rpc'), wsUrl: endpoint('solana_devnet_ws') };
  }
}

/** A task's id from its content identifier: a 31-multiplier hash over UTF-16 code units, wrapped to 32 bits, made positive. */
export function taskIdFromCid(cid: string): number {
  let h = 0;
  for (let i = 0; i < cid.length; i++) h = (Math.imul(31, h) + cid.charCodeAt(i)) | 0;
  return Math.abs(h);
}

function u64Bytes(value: bigint): Uint8Array {
  const bytes = new Uint8Array(8);
  new DataView(bytes.buffer).setBigUint64(0, value, true);
  return bytes;
}

function u64(value: number | bigint, name: string): BN {
  const big = BigInt(value);
  if (big < 0n || big > U64_MAX) throw new RangeError(`${name} must be a whole number from 0 to 2^64 - 1`);
  return new BN(big.toString());
}

const seed = (text: string) => new TextEncoder().encode(text);
const programId = () => new PublicKey(ESCROW_PROGRAM_ID);

export function escrowStateAddress(requester: PublicKey, taskId: number | bigint): PublicKey {
  return PublicKey.findProgramAddressSync([seed('escrow'), requester.toBytes(), u64Bytes(BigInt(taskId))], programId())[0];
}

export function constitutionAddress(): PublicKey {
  return PublicKey.findProgramAddressSync([seed('constitution')], programId())[0];
}

export function workerAccountAddress(worker: PublicKey): PublicKey {
  return PublicKey.findProgramAddressSync([seed('worker'), worker.toBytes()], programId())[0];
}

/** Base units to whole tokens through the exact integer, so values past 2^53 keep their digits. */
function tokenUnits(amount: BN): number {
  const raw = BigInt(amount.toString());
  return Number(raw / LAMPORTS_PER_TOKEN) + Number(raw % LAMPORTS_PER_TOKEN) / Number(LAMPORTS_PER_TOKEN);
}

function tierMultiplier(tier: number): number {
  if (tier === 1) return 1.5;
  if (tier === 2) return 1;
  return 0.3;
}

const delay = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

function timedFetch(timeoutMs: number): typeof fetch {
  return (input, init) => globalThis.fetch(input, { ...init, signal: AbortSignal.timeout(timeoutMs) });
}

function errorMessage(error: unknown): string {
  return error instanceof Error ? error.message : typeof error === 'string' ? error : '';
}

interface WorkerAccountData {
  vestedStake: BN;
  isUnlocked: boolean;
  pohcTier?: unknown;
}

export class EscrowClient {
  readonly programId = programId();
  connection: Connection;
  rpcUrl: string;
  provider: AnchorProvider | null = null;
  program: Program | null = null;
  private readonly timeoutMs: number;
  private closed = false;

  constructor(target: string | RpcTarget = rpcTarget('mainnet'), timeoutMs = RPC_TIMEOUT_MS) {
    this.timeoutMs = timeoutMs;
    const { rpcUrl, wsUrl } = typeof target === 'string' ? { rpcUrl: target, wsUrl: undefined } : target;
    this.rpcUrl = rpcUrl;
    this.connection = this.connect(rpcUrl, wsUrl);
  }

  private connect(rpcUrl: string, wsUrl?: string): Connection {
    return new Connection(rpcUrl, {
      commitment: 'confirmed',
      wsEndpoint: wsUrl,
      fetch: timedFetch(this.timeoutMs),
      // A rate-limited answer is reported at once instead of being retried for many seconds.
      disableRetryOnRateLimit: true,
    });
  }

  /** "mainnet-beta" selects the mainnet endpoint, anything else devnet; provider and program start over. */
  switchNetwork(cluster: string): void {
    const target = rpcTarget(cluster === 'mainnet-beta' ? 'mainnet' : 'devnet');
    void endSubscriptionSocket(this.connection);
    this.rpcUrl = target.rpcUrl;
    this.connection = this.connect(target.rpcUrl, target.wsUrl);
    this.provider = null;
    this.program = null;
  }

  /**
   * Ends the subscription socket for good (resolves once it is closed). Reads keep working over HTTP;
   * instructions are refused, since their confirmation could no longer be heard.
   */
  async close(): Promise<void> {
    this.closed = true;
    await endSubscriptionSocket(this.connection);
  }

  getConnection(): Connection {
    return this.connection;
  }

  getRpcUrl(): string {
    return this.rpcUrl;
  }

  static validateAddress(text: unknown): AddressCheck {
    if (typeof text !== 'string' || text === '') return { isValid: false, error: 'Address is required' };
    const trimmed = text.trim();
    if (trimmed.length < 32 || trimmed.length > 44) {
      return { isValid: false, error: 'Invalid Base58 length (expected 32-44 characters)' };
    }
    let pubkey: PublicKey;
    try {
      pubkey = new PublicKey(trimmed);
    } catch {
      return { isValid: false, error: 'Malformed Base58 character encoding' };
    }
    // The library pads short decodings to 32 bytes; only text that is exactly one key's encoding counts.
    if (pubkey.toBase58() !== trimmed) return { isValid: false, error: 'Malformed Base58 character encoding' };
    if (PublicKey.isOnCurve(pubkey.toBytes())) return { isValid: true, pubkey };
    return { isValid: true, pubkey, error: OFF_CURVE_NOTICE };
  }

  /** The current slot and block height, timed from the first request to the second answer. */
  async getClusterHealth(): Promise<ClusterHealth> {
    const started = performance.now();
    const elapsed = () => Math.round(performance.now() - started);
    try {
      const slot = await this.connection.getSlot();
      const blockHeight = await this.connection.getBlockHeight();
      return { slot, blockHeight, pingMs: elapsed() };
    } catch (error) {
      return { slot: 0, blockHeight: 0, pingMs: elapsed(), error: errorMessage(error) || 'RPC unreachable or rate-limited' };
    }
  }

  /** The SOL balance; 0 when it cannot be read. */
  async getSolBalance(owner: PublicKey): Promise<number> {
    try {
      const lamports = await this.connection.getBalance(owner);
      return lamports / Number(LAMPORTS_PER_TOKEN);
    } catch {
      return 0;
    }
  }

  /** The owner's balance of the reward token (the first token account for the mint); 0 when it cannot be read. */
  async getYornTokenBalance(owner: PublicKey, mint: PublicKey = new PublicKey(YORN_MINT)): Promise<number> {
    try {
      const { value } = await this.connection.getParsedTokenAccountsByOwner(owner, { mint });
      const amount: unknown = value[0]?.account.data.parsed?.info?.tokenAmount?.uiAmount;
      return typeof amount === 'number' && Number.isFinite(amount) ? amount : 0;
    } catch {
      return 0;
    }
  }

  /** Signs through `wallet` from now on (the browser wallet's provider; never a key held by the page). */
  setProvider(wallet: SigningWallet): void {
    this.provider = new AnchorProvider(this.connection, wallet, { preflightCommitment: 'confirmed', commitment: 'confirmed' });
    this.program = new Program(ESCROW_IDL, this.provider);
  }

  private signing(): { provider: AnchorProvider; program: Program } {
    if (this.closed) throw new Error(CLIENT_CLOSED);
    if (!this.provider || !this.program) throw new Error(PROVIDER_MISSING);
    return { provider: this.provider, program: this.program };
  }

  async initializeEscrow(taskCid: string, amount: number | bigint, isCommercial: boolean, isPublicGood: boolean): Promise<TransactionSignature> {
    const { provider, program } = this.signing();
    const taskId = taskIdFromCid(taskCid);
    const requester = provider.wallet.publicKey;
    return program.methods
      .initializeEscrow(u64(taskId, 'taskId'), taskCid, u64(amount, 'amount'), isCommercial, isPublicGood)
      .accountsStrict({
        escrowState: escrowStateAddress(requester, taskId),
        requester,
        systemProgram: SystemProgram.programId,
      })
      .rpc();
  }

  async gatekeeperApprove(
    taskCid: string,
    requester: PublicKey,
    worker: PublicKey,
    referrer: PublicKey | null = null,
    grandReferrer: PublicKey | null = null,
  ): Promise<TransactionSignature> {
    const { provider, program } = this.signing();
    return program.methods
      .gatekeeperApprove(worker, referrer, grandReferrer)
      .accountsStrict({
        escrowState: escrowStateAddress(requester, taskIdFromCid(taskCid)),
        gatekeeper: provider.wallet.publicKey,
        constitution: constitutionAddress(),
      })
      .rpc();
  }

  /** The worker's on-chain account; null when it does not exist or cannot be read or decoded. */
  async fetchWorkerState(worker: PublicKey): Promise<WorkerState | null> {
    try {
      // Reading needs no wallet: a program client over the bare connection.
      this.program ??= new Program(ESCROW_IDL, { connection: this.connection });
      const accounts = this.program.account as unknown as Record<string, AccountClient>;
      const account = (await accounts.workerAccount.fetchNullable(workerAccountAddress(worker))) as WorkerAccountData | null;
      if (!account) return null;
      const storedTier = Number(account.pohcTier);
      const pohcTier = Number.isFinite(storedTier) && storedTier !== 0 ? storedTier : 1;
      const k = Math.max(0, Math.floor(Math.log2(4096 / 1000)));
      return {
        vestedStake: tokenUnits(account.vestedStake),
        isUnlocked: account.isUnlocked,
        pohcTier,
        pohcMultiplier: tierMultiplier(pohcTier),
        dailyEpochAllocation: Math.floor(250_000 * 0.9 ** k),
        burnRateBps: 1000,
      };
    } catch {
      return null;
    }
  }

  /** Simulated: the gatekeeper's release of escrowed funds. */
  async releaseFunds(taskCid: string): Promise<string> {
    console.log(`[Gatekeeper API] Verifying task completion for ${taskCid}...`);
    await delay(1500);
    console.log('[Smart Contract] Releasing escrowed funds to P2P Grid Worker.');
    return 'tx_def456';
  }

  /** Simulated: a public-good subsidy, refused below a trust score of 85. */
  async executePublicGoodSubsidy(address: string, amount: number, trustScore: number): Promise<string> {
    console.log('[Smart Contract] Checking Admin Multi-Sig for Public Good Subsidy...');
    await delay(1000);
    if (trustScore < 85) throw new Error('Trust Score too low. Sub-admin override forbidden by smart contract.');
    console.log(`[Smart Contract] Minting ${amount} $YORN quota to ${address}. ZK Proof Validated.`);
    return `tx_subsidy_${Date.now()}`;
  }
}

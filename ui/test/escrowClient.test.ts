import { createHash } from 'node:crypto';
import { utils } from '@coral-xyz/anchor';
import { Keypair, PublicKey, Transaction, type VersionedTransaction } from '@solana/web3.js';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ESCROW_PROGRAM_ID } from '../src/solana';
import {
  CLIENT_CLOSED,
  EscrowClient,
  OFF_CURVE_NOTICE,
  constitutionAddress,
  escrowStateAddress,
  taskIdFromCid,
  workerAccountAddress,
} from '../src/views/dashboard/escrowClient';
import { CLUSTER, startRpcStandIn, type RpcAnswer, type RpcCall, type RpcStandIn } from './rpcStandIn';

// Real HTTP and WebSocket round trips: generous limits for a busy machine (nothing here waits on a timer).
vi.setConfig({ testTimeout: 30_000 });

// ---- Reference encodings, computed here without the client's libraries ----

const sha256 = (...parts: Uint8Array[]) => {
  const hash = createHash('sha256');
  for (const part of parts) hash.update(part);
  return new Uint8Array(hash.digest());
};
const utf8 = (text: string) => new TextEncoder().encode(text);
const concat = (...parts: Uint8Array[]) => Uint8Array.from(parts.flatMap((p) => [...p]));
const discriminator = (preimage: string) => sha256(utf8(preimage)).subarray(0, 8);
const u64le = (value: bigint) => {
  const out = new Uint8Array(8);
  new DataView(out.buffer).setBigUint64(0, value, true);
  return out;
};
const u32le = (value: number) => {
  const out = new Uint8Array(4);
  new DataView(out.buffer).setUint32(0, value, true);
  return out;
};
const borshString = (text: string) => concat(u32le(utf8(text).length), utf8(text));
const borshBool = (value: boolean) => Uint8Array.of(value ? 1 : 0);
const borshOptionKey = (key: PublicKey | null) => (key ? concat(Uint8Array.of(1), key.toBytes()) : Uint8Array.of(0));

// Ed25519 point decoding (RFC 8032, 5.1.3): does the 32-byte string name a point on the curve?
const P = 2n ** 255n - 19n;
const modPow = (base: bigint, exp: bigint) => {
  let result = 1n;
  base %= P;
  for (; exp > 0n; exp >>= 1n, base = (base * base) % P) if (exp & 1n) result = (result * base) % P;
  return result;
};
const D = (((-121665n * modPow(121666n, P - 2n)) % P) + P) % P;
function onCurve(bytes: Uint8Array): boolean {
  let y = 0n;
  for (let i = 31; i >= 0; i--) y = (y << 8n) | BigInt(i === 31 ? bytes[i] & 0x7f : bytes[i]);
  const sign = bytes[31] >> 7;
  if (y >= P) return false;
  const u = (y * y - 1n + P) % P;
  const v = (D * y * y + 1n) % P;
  const x2 = (u * modPow(v, P - 2n)) % P;
  if (x2 === 0n) return sign === 0;
  return modPow(x2, (P - 1n) / 2n) === 1n;
}
function referencePda(seeds: Uint8Array[]): PublicKey {
  const program = new PublicKey(ESCROW_PROGRAM_ID).toBytes();
  for (let bump = 255; bump >= 0; bump--) {
    const candidate = sha256(...seeds, Uint8Array.of(bump), program, utf8('ProgramDerivedAddress'));
    if (!onCurve(candidate)) return new PublicKey(candidate);
  }
  throw new Error('no bump');
}
/** The reference taskId: the 31-multiplier hash in exact integers, cut to 32 bits. */
function referenceTaskId(cid: string): bigint {
  let h = 0n;
  for (let i = 0; i < cid.length; i++) h = BigInt.asIntN(32, 31n * h + BigInt(cid.charCodeAt(i)));
  return h < 0n ? -h : h;
}

const WORKER = new PublicKey('9SECp9oKui9XXgk8FUfbb8ib26cZ5s1zo5vw3PAqEYPg');
const PDA_TEXT = referencePda([utf8('constitution')]).toBase58();

function workerAccountData({ vested, unlocked = false, extra = 0, disc = discriminator('account:WorkerAccount') }: { vested: bigint; unlocked?: boolean; extra?: number; disc?: Uint8Array }) {
  return concat(disc, WORKER.toBytes(), u64le(vested), borshBool(unlocked), Uint8Array.of(254), new Uint8Array(extra));
}
const accountInfo = (data: Uint8Array) => ({
  result: CLUSTER.wrap({
    data: [Buffer.from(data).toString('base64'), 'base64'],
    executable: false,
    lamports: 1_461_600,
    owner: ESCROW_PROGRAM_ID,
    rentEpoch: 18446744073709551615,
    space: data.length,
  }),
});

let standIn: RpcStandIn | null = null;
async function cluster(answer: (call: RpcCall) => RpcAnswer | Promise<RpcAnswer>) {
  standIn = await startRpcStandIn(answer);
  return standIn;
}
// Clients that open a subscription socket; each test's clients are closed before its node goes away.
const clients: EscrowClient[] = [];
function subscribingClient(rpc: RpcStandIn): EscrowClient {
  const client = new EscrowClient({ rpcUrl: rpc.url, wsUrl: rpc.wsUrl });
  clients.push(client);
  return client;
}
afterEach(async () => {
  vi.useRealTimers();
  await Promise.all(clients.splice(0).map((client) => client.close()));
  await standIn?.close();
  standIn = null;
});

describe('validateAddress', () => {
  const VALID = '8jVkdjCMnwLZGVxc5nSyFFR5iYseErnXKcHuGHhvfT2S';
  it.each<[string, unknown, { isValid: boolean; error?: string }]>([
    ['missing', undefined, { isValid: false, error: 'Address is required' }],
    ['not a string', 42, { isValid: false, error: 'Address is required' }],
    ['empty', '', { isValid: false, error: 'Address is required' }],
    ['only white space', '   ', { isValid: false, error: 'Invalid Base58 length (expected 32-44 characters)' }],
    ['31 characters', VALID.slice(0, 31), { isValid: false, error: 'Invalid Base58 length (expected 32-44 characters)' }],
    ['45 characters', VALID + 'a', { isValid: false, error: 'Invalid Base58 length (expected 32-44 characters)' }],
    ...['0', 'O', 'I', 'l'].map((c): [string, string, { isValid: boolean; error: string }] => [
      `44 characters with "${c}"`,
      c + VALID.slice(1),
      { isValid: false, error: 'Malformed Base58 character encoding' },
    ]),
    ['too short a key for its length', '2'.repeat(32), { isValid: false, error: 'Malformed Base58 character encoding' }],
    ['decodes to more than 32 bytes', 'z'.repeat(44), { isValid: false, error: 'Malformed Base58 character encoding' }],
    ['a wallet key', VALID, { isValid: true }],
    ['a wallet key in white space', `  ${VALID}\n`, { isValid: true }],
    ['a program-derived address', PDA_TEXT, { isValid: true, error: OFF_CURVE_NOTICE }],
  ])('%s', (_name, input, expected) => {
    const check = EscrowClient.validateAddress(input);
    expect({ isValid: check.isValid, error: check.error }).toEqual({ isValid: expected.isValid, error: expected.error });
    if (check.isValid) expect(check.pubkey?.toBase58()).toBe(String(input).trim());
  });
});

describe('task ids and program-derived addresses', () => {
  it.each(['', 'a', 'QmXoypizjW3WknFiJnKLwHCnL72vedxjQkDDP1mXWo6uco', 'bafybeigdyrzt5sfp7udm7hu76uh7y26nf3efuylqabf3oclgtqy55fbzdi', '✓ emoji 🧬 cid'])(
    'taskId of %j',
    (cid) => {
      expect(BigInt(taskIdFromCid(cid))).toBe(referenceTaskId(cid));
    },
  );

  it('taskId: the documented values and the hash wrapping past 32 bits', () => {
    expect(taskIdFromCid('')).toBe(0);
    expect(taskIdFromCid('a')).toBe(97);
    expect(taskIdFromCid('x'.repeat(40))).toBeLessThanOrEqual(2 ** 31);
  });

  it.each([0, 97, 2 ** 31, 123456789])('escrow state for taskId %i', (taskId) => {
    const requester = new PublicKey('8jVkdjCMnwLZGVxc5nSyFFR5iYseErnXKcHuGHhvfT2S');
    expect(escrowStateAddress(requester, taskId).toBase58()).toBe(
      referencePda([utf8('escrow'), requester.toBytes(), u64le(BigInt(taskId))]).toBase58(),
    );
  });

  it('constitution and worker accounts', () => {
    expect(constitutionAddress().toBase58()).toBe(PDA_TEXT);
    expect(workerAccountAddress(WORKER).toBase58()).toBe(referencePda([utf8('worker'), WORKER.toBytes()]).toBase58());
  });
});

describe('cluster health', () => {
  it('asks the slot, then the block height, with confirmed commitment', async () => {
    const rpc = await cluster(({ method }) => ({ result: method === 'getSlot' ? CLUSTER.slot : CLUSTER.blockHeight }));
    const health = await new EscrowClient(rpc.url).getClusterHealth();
    expect(health).toEqual({ slot: CLUSTER.slot, blockHeight: CLUSTER.blockHeight, pingMs: expect.any(Number) });
    expect(Number.isInteger(health.pingMs)).toBe(true);
    expect(rpc.calls).toEqual([
      { method: 'getSlot', params: [{ commitment: 'confirmed' }] },
      { method: 'getBlockHeight', params: [{ commitment: 'confirmed' }] },
    ]);
  });

  // Only the hanging row needs a short limit; the others keep the default so a slow machine still sees
  // their own error rather than a time-out.
  it.each<[string, (call: RpcCall) => RpcAnswer, RegExp, number?]>([
    ['rate-limited', () => ({ status: 429, text: '{"jsonrpc":"2.0","error":{"code":429,"message":"Too many requests"}}' }), /429/],
    ['a body that is not JSON', () => ({ status: 200, text: '<html>gateway</html>' }), /./],
    ['an answer without its result', () => ({ status: 200, text: '{"jsonrpc":"2.0","id":1}' }), /./],
    ['a result of the wrong type', () => ({ result: 'slot-ish' }), /./],
    ['a node error', () => ({ error: { code: -32005, message: 'Node is behind by 42 slots' } }), /Node is behind/],
    ['the block height failing after a good slot', ({ method }) => (method === 'getSlot' ? { result: 5 } : { status: 503, text: 'busy' }), /503/],
    ['no answer before the time-out', () => 'hang', /./, 300],
  ])('%s: zeros and the error', async (_name, answer, message, limitMs) => {
    const rpc = await cluster(answer);
    const health = await new EscrowClient(rpc.url, limitMs).getClusterHealth();
    expect(health).toMatchObject({ slot: 0, blockHeight: 0 });
    expect(health.error).toMatch(message);
    expect(health.pingMs).toBeGreaterThanOrEqual(0);
  });

  it('an endpoint nobody listens on', async () => {
    const rpc = await cluster(() => ({ result: 1 }));
    const url = rpc.url;
    await rpc.close();
    standIn = null;
    const health = await new EscrowClient(url).getClusterHealth();
    expect(health).toMatchObject({ slot: 0, blockHeight: 0, error: expect.any(String) });
    expect(health.error).not.toBe('');
  });
});

describe('balances', () => {
  it('SOL in whole coins, 0 when the answer fails or lacks its value', async () => {
    const answers: RpcAnswer[] = [{ result: CLUSTER.wrap(420_000_000) }, { status: 500, text: 'oops' }, { result: { context: { slot: 1 } } }];
    const rpc = await cluster(() => answers.shift()!);
    const client = new EscrowClient(rpc.url);
    expect(await client.getSolBalance(WORKER)).toBe(0.42);
    expect(await client.getSolBalance(WORKER)).toBe(0);
    expect(await client.getSolBalance(WORKER)).toBe(0);
    expect(rpc.calls[0]).toEqual({ method: 'getBalance', params: [WORKER.toBase58(), { commitment: 'confirmed' }] });
  });

  it('the reward token: the first account for the mint, else 0', async () => {
    const tokenAccount = (uiAmount: number) => ({
      pubkey: WORKER.toBase58(),
      account: {
        data: { program: 'spl-token', parsed: { type: 'account', info: { tokenAmount: { amount: '1', decimals: 9, uiAmount, uiAmountString: String(uiAmount) } } }, space: 165 },
        executable: false,
        lamports: 2039280,
        owner: 'TokenkegQfeZyiNwAJbNbGKPFXCWuBvf9Ss623VQ5DA',
        rentEpoch: 0,
        space: 165,
      },
    });
    const answers: RpcAnswer[] = [{ result: CLUSTER.wrap([tokenAccount(12.5), tokenAccount(3)]) }, { result: CLUSTER.wrap([]) }];
    const rpc = await cluster(() => answers.shift()!);
    const client = new EscrowClient(rpc.url);
    const mint = new PublicKey('BSZ7tUwKmQtMeaeyxVadeC4gB6Ddmhti5wBcqJRH3YWM');
    expect(await client.getYornTokenBalance(WORKER, mint)).toBe(12.5);
    expect(await client.getYornTokenBalance(WORKER, mint)).toBe(0);
    expect(rpc.calls[0].params.slice(0, 2)).toEqual([WORKER.toBase58(), { mint: mint.toBase58() }]);
  });
});

describe('worker account', () => {
  const exact = (raw: bigint) => Number(raw / 1_000_000_000n) + Number(raw % 1_000_000_000n) / 1e9;
  it.each<[string, RpcAnswer, unknown]>([
    ['a small stake', accountInfo(workerAccountData({ vested: 25_000n * 1_000_000_000n, unlocked: true })), { vestedStake: 25000, isUnlocked: true }],
    ['a stake past 2^53 base units', accountInfo(workerAccountData({ vested: 2n ** 53n + 1n })), { vestedStake: exact(2n ** 53n + 1n), isUnlocked: false }],
    ['the largest u64', accountInfo(workerAccountData({ vested: 2n ** 64n - 1n })), { vestedStake: exact(2n ** 64n - 1n), isUnlocked: false }],
    ['trailing space after the fields', accountInfo(workerAccountData({ vested: 7n, extra: 64 })), { vestedStake: 7e-9, isUnlocked: false }],
    ['no such account', { result: CLUSTER.wrap(null) }, null],
    ['data cut short', accountInfo(workerAccountData({ vested: 1n }).subarray(0, 30)), null],
    ['another account type', accountInfo(workerAccountData({ vested: 1n, disc: discriminator('account:EscrowState') })), null],
    ['an RPC error', { error: { code: -32602, message: 'Invalid param' } }, null],
  ])('%s', async (_name, answer, expected) => {
    const rpc = await cluster(() => answer);
    const state = await new EscrowClient(rpc.url).fetchWorkerState(WORKER);
    if (expected === null) {
      expect(state).toBeNull();
    } else {
      expect(state).toEqual({ ...(expected as object), pohcTier: 1, pohcMultiplier: 1.5, dailyEpochAllocation: 202500, burnRateBps: 1000 });
    }
    expect(rpc.calls[0].method).toBe('getAccountInfo');
    expect(rpc.calls[0].params[0]).toBe(referencePda([utf8('worker'), WORKER.toBytes()]).toBase58());
  });
});

describe('instructions', () => {
  const requester = Keypair.generate();
  /** A wallet as a browser extension offers it: it signs what it is given. The key pair is the test's own. */
  const wallet = {
    publicKey: requester.publicKey,
    signTransaction: async <T extends Transaction | VersionedTransaction>(tx: T) => {
      (tx as Transaction).partialSign(requester);
      return tx;
    },
    signAllTransactions: async <T extends Transaction | VersionedTransaction>(txs: T[]) => {
      for (const tx of txs) (tx as Transaction).partialSign(requester);
      return txs;
    },
  };

  /** A node that takes the transaction answers its first signature. */
  const accepted = (call: RpcCall): RpcAnswer => ({
    result: utils.bytes.bs58.encode(Transaction.from(Buffer.from(String(call.params[0]), 'base64')).signature!),
  });

  function healthyCluster(send: (call: RpcCall) => RpcAnswer = accepted) {
    return cluster((call) => {
      const { method } = call;
      switch (method) {
        case 'getLatestBlockhash':
          return { result: CLUSTER.wrap({ blockhash: CLUSTER.blockhash, lastValidBlockHeight: CLUSTER.blockHeight + 150 }) };
        case 'sendTransaction':
          return send(call);
        case 'getSignatureStatuses':
          return { result: CLUSTER.wrap([CLUSTER.signatureStatus]) };
        default:
          return { error: { code: -32601, message: `unexpected ${method}` } };
      }
    });
  }

  function sentTransaction(rpc: RpcStandIn): Transaction {
    const call = rpc.calls.find((c) => c.method === 'sendTransaction')!;
    expect(call.params[1]).toMatchObject({ encoding: 'base64', preflightCommitment: 'confirmed' });
    return Transaction.from(Buffer.from(String(call.params[0]), 'base64'));
  }

  it('refuse without a wallet provider', async () => {
    const client = new EscrowClient('http://127.0.0.1:9');
    await expect(client.initializeEscrow('cid', 1, false, true)).rejects.toThrow('Provider not initialized');
    await expect(client.gatekeeperApprove('cid', WORKER, WORKER)).rejects.toThrow('Provider not initialized');
  });

  it('initializeEscrow: discriminator, Borsh arguments and accounts, signed by the wallet and confirmed', async () => {
    const rpc = await healthyCluster();
    const client = subscribingClient(rpc);
    client.setProvider(wallet);
    const cid = 'bafybeigdyrzt5sfp7udm7hu76uh7y26nf3efuylqabf3oclgtqy55fbzdi';
    const amount = 2n ** 60n + 3n;
    const signature = await client.initializeEscrow(cid, amount, true, false);

    const taskId = referenceTaskId(cid);
    const tx = sentTransaction(rpc);
    expect(signature).toBe(utils.bytes.bs58.encode(tx.signature!));
    expect(tx.recentBlockhash).toBe(CLUSTER.blockhash);
    expect(tx.verifySignatures()).toBe(true);
    const [ix] = tx.instructions;
    expect(ix.programId.toBase58()).toBe(ESCROW_PROGRAM_ID);
    expect(new Uint8Array(ix.data)).toEqual(
      concat(discriminator('global:initialize_escrow'), u64le(taskId), borshString(cid), u64le(amount), borshBool(true), borshBool(false)),
    );
    expect(ix.keys.map((k) => [k.pubkey.toBase58(), k.isSigner, k.isWritable])).toEqual([
      [referencePda([utf8('escrow'), requester.publicKey.toBytes(), u64le(taskId)]).toBase58(), false, true],
      [requester.publicKey.toBase58(), true, true],
      ['11111111111111111111111111111111', false, false],
    ]);
    expect(rpc.methods()).toEqual(['getLatestBlockhash', 'sendTransaction', 'signatureSubscribe', 'getSignatureStatuses']);
  });

  it.each<[string, PublicKey | null, PublicKey | null]>([
    ['without referrers', null, null],
    ['with both referrers', Keypair.generate().publicKey, Keypair.generate().publicKey],
    ['with the first referrer only', Keypair.generate().publicKey, null],
  ])('gatekeeperApprove %s', async (_name, referrer, grandReferrer) => {
    const rpc = await healthyCluster();
    const client = subscribingClient(rpc);
    client.setProvider(wallet);
    const taskRequester = Keypair.generate().publicKey;
    await client.gatekeeperApprove('task-7', taskRequester, WORKER, referrer, grandReferrer);

    const [ix] = sentTransaction(rpc).instructions;
    expect(new Uint8Array(ix.data)).toEqual(
      concat(discriminator('global:gatekeeper_approve'), WORKER.toBytes(), borshOptionKey(referrer), borshOptionKey(grandReferrer)),
    );
    expect(ix.keys.map((k) => [k.pubkey.toBase58(), k.isSigner, k.isWritable])).toEqual([
      [referencePda([utf8('escrow'), taskRequester.toBytes(), u64le(referenceTaskId('task-7'))]).toBase58(), false, true],
      // Read-only for the program, but the gatekeeper's wallet also pays the fee, which makes it writable.
      [requester.publicKey.toBase58(), true, true],
      [PDA_TEXT, false, false],
    ]);
  });

  it('pass the cluster refusal on', async () => {
    const rpc = await healthyCluster(() => ({ error: { code: -32002, message: 'Transaction simulation failed: Attempt to debit an account but found no record of a prior credit.' } }));
    const client = subscribingClient(rpc);
    client.setProvider(wallet);
    await expect(client.initializeEscrow('cid', 5, false, false)).rejects.toThrow(/no record of a prior credit/);
  });

  it('close ends the subscription socket at once; instructions are refused after it', async () => {
    const rpc = await healthyCluster();
    const client = subscribingClient(rpc);
    client.setProvider(wallet);
    await client.initializeEscrow('cid', 1, false, false);
    expect(rpc.openSockets()).toBe(1);
    await client.close();
    expect(rpc.openSockets()).toBe(0);
    const sent = rpc.calls.length;
    await expect(client.initializeEscrow('cid', 1, false, false)).rejects.toThrow(CLIENT_CLOSED);
    expect(rpc.calls.length).toBe(sent);
  });

  it('refuse amounts outside u64 before anything is sent', async () => {
    const rpc = await healthyCluster();
    const client = subscribingClient(rpc);
    client.setProvider(wallet);
    await expect(client.initializeEscrow('cid', -1, false, false)).rejects.toThrow(RangeError);
    await expect(client.initializeEscrow('cid', 2n ** 64n, false, false)).rejects.toThrow(RangeError);
    await expect(client.initializeEscrow('cid', 1.5, false, false)).rejects.toThrow(RangeError);
    expect(rpc.calls).toEqual([]);
  });
});

describe('network and simulated gatekeeper steps', () => {
  it('switchNetwork picks the endpoint and drops the wallet', () => {
    const client = new EscrowClient('http://127.0.0.1:9');
    client.setProvider({ publicKey: WORKER, signTransaction: async (t) => t, signAllTransactions: async (t) => t });
    client.switchNetwork('devnet');
    expect(client.getRpcUrl()).toBe('https://api.devnet.solana.com');
    expect([client.provider, client.program]).toEqual([null, null]);
    client.switchNetwork('mainnet-beta');
    expect(client.getRpcUrl()).toBe('https://api.mainnet-beta.solana.com');
    expect(client.getConnection().rpcEndpoint).toBe('https://api.mainnet-beta.solana.com');
  });

  it('releaseFunds answers after 1.5 s; the subsidy needs a trust score of 85', async () => {
    vi.useFakeTimers();
    vi.spyOn(console, 'log').mockImplementation(() => undefined);
    const client = new EscrowClient('http://127.0.0.1:9');
    const released = client.releaseFunds('cid-1');
    await vi.advanceTimersByTimeAsync(1499);
    let settled = false;
    void released.then(() => (settled = true));
    await Promise.resolve();
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await released).toBe('tx_def456');

    const refused = client.executePublicGoodSubsidy('addr', 10, 84);
    const caught = refused.catch((e: Error) => e.message);
    await vi.advanceTimersByTimeAsync(1000);
    expect(await caught).toBe('Trust Score too low. Sub-admin override forbidden by smart contract.');
    vi.setSystemTime(1_700_000_000_000);
    const granted = client.executePublicGoodSubsidy('addr', 10, 85);
    await vi.advanceTimersByTimeAsync(1000);
    expect(await granted).toMatch(/^tx_subsidy_\d+$/);
    vi.restoreAllMocks();
  });
});

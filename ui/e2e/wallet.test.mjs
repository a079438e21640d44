// The earnings page's wallet, ledger and cash-out panels in the production build, reading a Solana
// JSON-RPC stand-in (one per network, as the cluster answers) through the escrow client, with browser
// wallets injected into the page the way the extensions do it.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { readFile } from 'node:fs/promises';
import { createRequire } from 'node:module';
import { after, before, describe, it } from 'node:test';
import { ACCEPTED, acrossDays, assertClean, eventually, openPage, startHarness } from './harness.mjs';
import { startStandIn } from './standIn.mjs';

const require = createRequire(import.meta.url);
const { PublicKey, Keypair } = require('@solana/web3.js');
const settings = require('../src/solana.json');

const DEMO = settings.DEMO_WALLETS.phantom;
const OWN = Keypair.generate().publicKey.toBase58();
const PROGRAM = new PublicKey(settings.ESCROW_PROGRAM_ID);
const workerAddress = (owner) => PublicKey.findProgramAddressSync([Buffer.from('worker'), new PublicKey(owner).toBuffer()], PROGRAM)[0].toBase58();
const OFF_CURVE = PublicKey.findProgramAddressSync([Buffer.from('constitution')], PROGRAM)[0].toBase58();

/** A worker account as the program stores it: discriminator, worker, vested stake (u64), unlocked, bump. */
function workerAccount(owner, vestedTokens) {
  const data = Buffer.alloc(8 + 32 + 8 + 1 + 1);
  createHash('sha256').update('account:WorkerAccount').digest().copy(data, 0, 0, 8);
  new PublicKey(owner).toBuffer().copy(data, 8);
  data.writeBigUInt64LE(BigInt(vestedTokens) * 1_000_000_000n, 40);
  data[49] = 254;
  return { data: [data.toString('base64'), 'base64'], executable: false, lamports: 1461600, owner: PROGRAM.toBase58(), rentEpoch: 0, space: data.length };
}

let harness;
let rpc;
/** Per network ("mainnet", "devnet"): method -> result, or {status, body} for a raw HTTP answer. */
let answers = {};
before(async () => {
  harness = await startHarness();
  rpc = await startStandIn(
    (request) => {
      if (request.method !== 'POST') return null;
      const network = request.url.split('/')[1];
      const call = JSON.parse(request.body);
      const answer = answers[network]?.[call.method];
      if (answer === undefined) return { body: { jsonrpc: '2.0', id: call.id, error: { code: -32601, message: 'Method not found' } } };
      if (answer && typeof answer === 'object' && 'status' in answer) return answer;
      const result = typeof answer === 'function' ? answer(call) : answer;
      return { body: { jsonrpc: '2.0', id: call.id, result } };
    },
    { allowHeaders: ['Content-Type', 'solana-client'] },
  );
});
after(async () => {
  await rpc?.close();
  await harness?.close();
});

const context = (value) => ({ context: { apiVersion: '2.0.15', slot: 284912345 }, value });
const healthy = (vested = 30000) => ({
  getSlot: 284912345,
  getBlockHeight: 263004211,
  getBalance: context(1_500_000_000),
  getAccountInfo: (call) => context(workerAccount(call.params[0] === workerAddress(OWN) ? OWN : DEMO, vested)),
});
/** The RPC calls one network received: [method, params]. */
const calls = (network) =>
  rpc.requests.filter((r) => r.method === 'POST' && r.url.startsWith(`/${network}`)).map((r) => {
    const { method, params } = JSON.parse(r.body);
    return [method, params];
  });

async function withWallet({ storage = {}, rpc: given = { mainnet: healthy(), devnet: healthy() }, page: initPage } = {}, body) {
  answers = given;
  rpc.requests.length = 0;
  const session = await openPage(harness, {
    storage: { ...ACCEPTED, ...storage },
    endpoints: {
      solana_public_rpc: `${rpc.origin}/mainnet`,
      solana_devnet_rpc: `${rpc.origin}/devnet`,
      veltrim_https: `${rpc.origin}/central`,
      veltrim_http: `${rpc.origin}/central`,
    },
  });
  try {
    if (initPage) {
      await session.context.addInitScript(initPage);
      await session.page.reload();
    }
    await session.page.locator('.workspace-tree-pane').getByRole('button', { name: 'Earnings', exact: true }).click();
    await session.page.getByTestId('wallet-panel').waitFor({ timeout: 30_000 });
    await body(session);
    await assertClean(session, { loopbackAllowed: true });
  } finally {
    await session.close();
  }
}

const walletKeys = (page) =>
  page.evaluate(() => ['quorvane_wallet_connected', 'quorvane_wallet_pubkey', 'quorvane_wallet_type'].map((k) => localStorage.getItem(k)));
const status = (page) => page.getByTestId('wallet-status');

describe('chain reads', () => {
  it('before any connection: health, balance and worker account of the example address, per network', async () => {
    await withWallet({ rpc: { mainnet: healthy(30000), devnet: { getSlot: { status: 429, body: { jsonrpc: '2.0', error: { code: 429, message: 'Too many requests' } } } } } }, async ({ page }) => {
      await page.getByTestId('rpc-health').filter({ hasText: /^Slot #284912345 • \d+ms$/ }).waitFor();
      await page.getByTestId('vested-stake').filter({ hasText: '30,000.00' }).waitFor();
      await page.getByTestId('sol-balance').filter({ hasText: 'Solana Gas: 1.500 SOL' }).waitFor();
      assert.deepEqual(calls('mainnet'), [
        ['getSlot', [{ commitment: 'confirmed' }]],
        ['getBlockHeight', [{ commitment: 'confirmed' }]],
        ['getBalance', [DEMO, { commitment: 'confirmed' }]],
        ['getAccountInfo', [workerAddress(DEMO), { encoding: 'base64', commitment: 'confirmed' }]],
      ]);
      assert.deepEqual(await walletKeys(page), [null, null, null], 'the example address is never stored');

      // Devnet: a new client; a rate-limited cluster leaves every figure as it was.
      await page.getByRole('button', { name: 'Devnet', exact: true }).click();
      await page.getByText('DEVNET', { exact: true }).waitFor();
      await page.getByTestId('rpc-health').filter({ hasText: 'RPC Degradation' }).waitFor();
      await eventually(() => calls('devnet').length === 3);
      assert.deepEqual(calls('devnet').map(([method]) => method), ['getSlot', 'getBalance', 'getAccountInfo']);
      await page.getByRole('button', { name: 'Sync', exact: true }).waitFor();
      assert.equal(await page.getByTestId('vested-stake').textContent(), '30,000.00 $YORN');
      assert.equal(await page.getByTestId('sol-balance').textContent(), 'Solana Gas: 1.500 SOL • Gas Ready');

      await page.getByRole('button', { name: 'Mainnet', exact: true }).click();
      await eventually(() => calls('mainnet').length === 8);
    });
  });

  it('answers that are malformed or miss fields degrade the health and keep the figures', async () => {
    const broken = {
      getSlot: { status: 200, body: '<html>gateway</html>', type: 'text/html' },
      getBalance: context(undefined),
      getAccountInfo: { status: 200, body: { jsonrpc: '2.0', id: 0 } },
    };
    await withWallet({ rpc: { mainnet: broken, devnet: broken } }, async ({ page }) => {
      await page.getByTestId('rpc-health').filter({ hasText: 'RPC Degradation' }).waitFor();
      await eventually(() => calls('mainnet').length === 3);
      await page.getByRole('button', { name: 'Sync', exact: true }).waitFor();
      assert.equal(await page.getByTestId('vested-stake').textContent(), '25,000.00 $YORN');
      assert.equal(await page.getByTestId('sol-balance').textContent(), 'Solana Gas: 0.420 SOL • Gas Ready');
    });
  });
});

describe('wallet connection', () => {
  const phantom = (behaviour) => `
    window.__connects = 0;
    window.phantom = { solana: { isPhantom: true, connect: () => { window.__connects++; ${behaviour} } } };`;

  it('an absent Phantom, a refusing one, and Ledger leave nothing connected', async () => {
    await withWallet({}, async ({ page }) => {
      await page.getByRole('button', { name: 'Phantom', exact: true }).click();
      await status(page).filter({ hasText: 'Phantom wallet not found in this window; nothing was connected.' }).waitFor();
      await page.getByRole('button', { name: 'Ledger', exact: true }).click();
      await status(page).filter({ hasText: 'Ledger devices cannot be reached from this window; nothing was connected.' }).waitFor();
      assert.deepEqual(await walletKeys(page), [null, null, null]);
    });
    await withWallet({ page: phantom(`return Promise.reject({ code: 4001, message: 'User rejected the request.' });`) }, async ({ page }) => {
      await page.getByRole('button', { name: 'Phantom', exact: true }).click();
      await status(page).filter({ hasText: 'Phantom refused the connection; nothing was connected.' }).waitFor();
      assert.equal(await page.evaluate(() => window.__connects), 1);
      assert.deepEqual(await walletKeys(page), [null, null, null]);
      await page.getByText('Connect or paste your Solana cold vault address to track on-chain stake and settle mining yields.').waitFor();
    });
  });

  it('a connecting Phantom gives the vault; the chain is read for it', async () => {
    await withWallet({ page: phantom(`return Promise.resolve({ publicKey: { toString: () => ${JSON.stringify(OWN)} } });`) }, async ({ page }) => {
      await page.getByRole('button', { name: 'Phantom', exact: true }).click();
      await page.getByTestId('vault-line').filter({ hasText: `Vault: ${OWN.slice(0, 8)}...${OWN.slice(-8)} (PHANTOM)` }).waitFor();
      assert.deepEqual(await walletKeys(page), ['true', OWN, 'phantom']);
      await eventually(() => calls('mainnet').some(([method, params]) => method === 'getAccountInfo' && params[0] === workerAddress(OWN)));
      assert.ok(calls('mainnet').some(([method, params]) => method === 'getBalance' && params[0] === OWN));
    });
  });

  it('a typed address: length error, off-curve notice, saved; disconnect survives a reload', async () => {
    await withWallet({}, async ({ page }) => {
      await page.getByRole('button', { name: '+ Enter Address' }).click();
      const dialog = page.getByRole('dialog', { name: 'Set Solana Cold Vault Address' });
      const input = dialog.getByRole('textbox');
      assert.equal(await input.inputValue(), '', 'the example address is only the placeholder');
      assert.equal(await input.getAttribute('placeholder'), `e.g. ${DEMO}`);
      await input.fill(OWN.slice(0, 31));
      await dialog.getByRole('button', { name: 'Save & Connect' }).click();
      await dialog.getByRole('alert').filter({ hasText: 'Invalid Base58 length (expected 32-44 characters)' }).waitFor();
      await input.fill(`  ${OFF_CURVE} `);
      assert.equal(await dialog.getByRole('alert').count(), 0, 'editing clears the error');
      await dialog.getByText('Notice: Address is off-curve (PDA account)').waitFor();
      await dialog.getByRole('button', { name: 'Save & Connect' }).click();
      await dialog.waitFor({ state: 'detached' });
      assert.deepEqual(await walletKeys(page), ['true', OFF_CURVE, 'manual']);
      await page.getByTestId('vault-line').filter({ hasText: '(MANUAL)' }).waitFor();

      await page.getByRole('button', { name: 'Disconnect' }).click();
      assert.deepEqual(await walletKeys(page), [null, OFF_CURVE, 'manual']);
      await page.reload();
      await page.locator('.workspace-tree-pane').getByRole('button', { name: 'Earnings', exact: true }).click();
      await page.getByRole('button', { name: '+ Enter Address' }).click();
      assert.equal(await dialog.getByRole('textbox').inputValue(), OFF_CURVE);
    });
  });
});

describe('harvest, ledger and cash-out', () => {
  it('harvest with nothing earned only alerts', async () => {
    await withWallet({}, async ({ page }) => {
      const shown = new Promise((resolve) =>
        page.once('dialog', (d) => {
          resolve(d.message());
          void d.accept();
        }),
      );
      await page.getByRole('button', { name: 'Harvest & Settle to Vault' }).click();
      assert.equal(await shown, 'No unharvested rewards available to settle.');
      assert.equal(await status(page).count(), 0);
      assert.equal(await page.getByTestId('settlement-row').count(), 3);
    });
  });

  it('stored rows are checked one by one, filtered, exported as RFC 4180 CSV and linked to the explorers', async () => {
    const rows = [
      { signature: 'sig/one?', slot: 7, type: 'Yield Settlement', amount: 1.25, timestamp: '2026-01-01 00:00 UTC', status: 'Finalized' },
      { signature: 'broken', slot: 'x' },
      { signature: 'sig,two', slot: 8, type: 'Staking Deposit', amount: 5000, timestamp: 'say "hi"', status: 'Finalized' },
    ];
    await withWallet({ storage: { quorvane_settlement_txs: JSON.stringify(rows) } }, async ({ page }) => {
      await page.getByText('Verified settlements executed on Solana (2 recorded).').waitFor();
      await page.getByRole('combobox', { name: 'Settlement type' }).selectOption('Staking Deposit');
      assert.equal(await page.getByTestId('settlement-row').count(), 1);
      await page.getByTestId('settlement-row').getByText('+5,000.00 $YORN').waitFor();

      const { result: file, days } = await acrossDays(async () => {
        const download = page.waitForEvent('download');
        await page.getByRole('button', { name: 'Export CSV' }).click();
        return download;
      });
      const names = days.map((d) => `quorvane-settlements-${d}.csv`);
      assert.ok(names.includes(file.suggestedFilename()), `${file.suggestedFilename()} is one of ${names}`);
      assert.equal(
        await readFile(await file.path(), 'utf8'),
        [
          'Signature,Slot,Type,Amount ($YORN),Timestamp,Status',
          '"sig/one?",7,"Yield Settlement",1.25,"2026-01-01 00:00 UTC","Finalized"',
          '"sig,two",8,"Staking Deposit",5000,"say ""hi""","Finalized"',
        ].join('\n'),
      );

      await page.getByRole('combobox', { name: 'Settlement type' }).selectOption('all');
      const first = page.getByTestId('settlement-row').first();
      assert.equal(await first.getByRole('link', { name: 'Explorer ↗' }).getAttribute('href'), 'https://explorer.solana.com/tx/sig%2Fone%3F?cluster=mainnet-beta');
      assert.equal(await first.getByRole('link', { name: 'Solscan ↗' }).getAttribute('href'), 'https://solscan.io/tx/sig%2Fone%3F?cluster=mainnet-beta');
    });
  });

  it('cash-out: the estimate from the amount, refused amounts, and the links', async () => {
    await withWallet({ storage: { quorvane_wallet_connected: 'true', quorvane_wallet_pubkey: OWN, quorvane_wallet_type: 'manual' } }, async ({ page }) => {
      const panel = page.getByTestId('cash-out');
      const amount = panel.getByRole('textbox', { name: 'Amount ($YORN)' });
      assert.equal(await amount.inputValue(), '14250');
      await panel.getByRole('button', { name: '25', exact: true }).click();
      await panel.getByText('2% Token-2022 Tax: 0.5 $YORN • Net Swapped: 24.5 $YORN').waitFor();
      await panel.getByRole('button', { name: '1. Quote USDC Swap' }).click();
      await panel.getByTestId('cash-out-quote').filter({ hasText: 'Est. Output: ~0.0101 USDC (pre-launch estimate)' }).waitFor();
      await panel.getByRole('button', { name: 'Use as 25000 CU (0% Fee)' }).click();
      await panel.getByText('✓ Ready to redeem 25 $YORN for 25000 Compute Units (0% DEX swap or bank fee).').waitFor();
      for (const text of ['', 'abc', '-5']) {
        await amount.fill(text);
        assert.equal(await panel.getByRole('button', { name: '1. Quote USDC Swap' }).isDisabled(), true, text);
        await panel.getByText('Recommended minimum 10 $YORN so Solana PDA rent stays negligible.').waitFor();
      }
      assert.equal(await panel.getByRole('link', { name: '2. Open Jupiter Swap ↗' }).getAttribute('href'), `https://jup.ag/swap/SOL-${settings.USDC_MINT}`);
      assert.equal(
        await panel.getByRole('link', { name: '3. Cash Out USDC (Kado) ↗' }).getAttribute('href'),
        `https://app.kado.money/?network=SOLANA&asset=USDC&product=SELL&onToAddress=${OWN}`,
      );
    });
  });
});

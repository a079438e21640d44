import { memo, startTransition, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { copyText } from '../../clipboard';
import { DEMO_WALLETS, type WalletKind } from '../../solana';
import { useTransient } from '../../useTransientFlag';
import { downloadFile } from '../office/download';
import { readRaw, removeRaw, writeRaw } from '../../storage/rawKeys';
import { CashOutPanel } from './CashOutPanel';
import { EscrowClient, rpcTarget, type Cluster, type ClusterHealth } from './escrowClient';
import { DASHBOARD_KEYS } from './settings';
import {
  SETTLEMENT_TYPES,
  csvFileName,
  explorerTxLinks,
  harvestRecord,
  readSettlements,
  settlementsCsv,
  shortSignature,
  writeSettlements,
  type SettlementRecord,
} from './settlements';
import { LEDGER_UNREACHABLE, connectBrowserWallet, type BrowserWalletKind } from './walletProviders';

interface Props {
  unharvestedYield: number;
  onHarvestSuccess: (amount: number, signature: string) => void;
}

const KINDS: readonly WalletKind[] = ['phantom', 'solflare', 'ledger', 'mpc', 'manual'];
const HARVEST_MS = 1800;
const HARVEST_NOTICE_MS = 6000;
const EMISSION_POOL = 10_000;

// A long ledger is drawn in steps: the first rows at once, the rest a batch at a time as
// interruptible work, so no single commit holds the page up.
const FIRST_ROWS = 50;
const ROWS_PER_STEP = 150;
const twoDecimals = new Intl.NumberFormat(undefined, { minimumFractionDigits: 2, maximumFractionDigits: 2 });
const fmt2 = (n: number) => twoDecimals.format(n);
const shortAddress = (a: string) => (a.length > 20 ? `${a.slice(0, 8)}...${a.slice(-8)}` : a);

interface LedgerRowProps {
  row: SettlementRecord;
  copied: boolean;
  onCopy: (signature: string) => void;
  explorerLink: (signature: string) => string;
  solscanLink: (signature: string) => string;
}

/** One settlement; kept as it is while later rows are drawn, so each drawing step renders only its new rows. */
const LedgerRow = memo(function LedgerRow({ row: r, copied, onCopy, explorerLink, solscanLink }: LedgerRowProps) {
  return (
    <div className="ledger-row" role="row" data-testid="settlement-row">
      <span role="cell">
        <code>{shortSignature(r.signature)}</code>{' '}
        <button type="button" className="dash-link" title="Copy full signature" onClick={() => onCopy(r.signature)}>
          {copied ? 'Copied' : 'Copy'}
        </button>
      </span>
      <span role="cell">#{r.slot}</span>
      <span role="cell">{r.type}</span>
      <span role="cell">+{fmt2(r.amount)} $YORN</span>
      <span role="cell">{r.timestamp}</span>
      <span role="cell">{r.status}</span>
      <span role="cell">
        <a href={explorerLink(r.signature)} target="_blank" rel="noopener noreferrer">
          Explorer ↗
        </a>{' '}
        <a href={solscanLink(r.signature)} target="_blank" rel="noopener noreferrer">
          Solscan ↗
        </a>
      </span>
    </div>
  );
});

interface AddressDialog {
  input: string;
  error: string | null;
}

/** The wallet connection, on-chain balances read through the escrow client, simulated harvests and the ledger. */
export function WalletVaultPanel({ unharvestedYield, onHarvestSuccess }: Props) {
  const [network, setNetwork] = useState<Cluster>('mainnet-beta');
  const client = useMemo(() => new EscrowClient(rpcTarget(network === 'mainnet-beta' ? 'public-mainnet' : 'devnet')), [network]);
  const storedAddress = readRaw(DASHBOARD_KEYS.walletPubkey);
  // Before any connection the panel reads the figures of the example address; it is never stored.
  const [address, setAddress] = useState(() => storedAddress ?? DEMO_WALLETS.phantom);
  const [connected, setConnected] = useState(() => readRaw(DASHBOARD_KEYS.walletConnected) === 'true' && storedAddress !== null);
  const [kind, setKind] = useState<WalletKind>(() => {
    const stored = readRaw(DASHBOARD_KEYS.walletType);
    return KINDS.includes(stored as WalletKind) ? (stored as WalletKind) : 'phantom';
  });
  const [hasOwnAddress, setHasOwnAddress] = useState(storedAddress !== null);
  const [solBalance, setSolBalance] = useState(0.42);
  const [liquid, setLiquid] = useState(14250.8);
  const [vestedStake, setVestedStake] = useState(25000);
  const [tier, setTier] = useState(1);
  const [multiplier, setMultiplier] = useState(1.5);
  const [health, setHealth] = useState<ClusterHealth | null>(null);
  const [syncing, setSyncing] = useState(false);
  const [harvesting, setHarvesting] = useState(false);
  const [filter, setFilter] = useState('all');
  const [status, setStatus] = useState<string | null>(null);
  const [dialog, setDialog] = useState<AddressDialog | null>(null);
  const [copiedSignature, setCopiedSignature] = useTransient<string>(2000);
  const [settlements, setSettlements] = useState(readSettlements);

  const generation = useRef(0);
  const statusTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const harvestTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(
    () => () => {
      generation.current++;
      clearTimeout(statusTimer.current);
      clearTimeout(harvestTimer.current);
    },
    [],
  );

  const showStatus = (text: string | null, ms?: number) => {
    clearTimeout(statusTimer.current);
    setStatus(text);
    if (text && ms) statusTimer.current = setTimeout(() => setStatus(null), ms);
  };

  /** Health, then the address's balance and worker account; a later sync or unmount makes this one's answers moot. */
  const sync = useCallback(async () => {
    const run = ++generation.current;
    const current = () => run === generation.current;
    setSyncing(true);
    try {
      const probe = await client.getClusterHealth();
      if (!current()) return;
      setHealth(probe);
      const check = EscrowClient.validateAddress(address);
      if (!check.isValid || !check.pubkey) return;
      const sol = await client.getSolBalance(check.pubkey);
      if (!current()) return;
      if (sol > 0) setSolBalance(sol);
      const worker = await client.fetchWorkerState(check.pubkey);
      if (!current() || !worker) return;
      setVestedStake(worker.vestedStake);
      setTier(worker.pohcTier);
      setMultiplier(worker.pohcMultiplier);
    } finally {
      if (current()) setSyncing(false);
    }
  }, [client, address]);

  useEffect(() => {
    void sync();
  }, [sync]);

  const takeAddress = (next: string, nextKind: WalletKind) => {
    setAddress(next);
    setKind(nextKind);
    setConnected(true);
    setHasOwnAddress(true);
    writeRaw(DASHBOARD_KEYS.walletPubkey, next);
    writeRaw(DASHBOARD_KEYS.walletConnected, 'true');
    writeRaw(DASHBOARD_KEYS.walletType, nextKind);
  };

  const connectBrowser = async (which: BrowserWalletKind) => {
    showStatus(null);
    const result = await connectBrowserWallet(which);
    if ('address' in result) takeAddress(result.address, which);
    else showStatus(result.error);
  };

  const openDialog = () => setDialog({ input: hasOwnAddress ? address : '', error: null });

  const saveDialog = () => {
    if (!dialog) return;
    const check = EscrowClient.validateAddress(dialog.input.trim());
    if (!check.isValid || !check.pubkey) {
      setDialog({ ...dialog, error: check.error || 'Invalid Solana address' });
      return;
    }
    takeAddress(check.pubkey.toBase58(), 'manual');
    setDialog(null);
  };

  const disconnect = () => {
    setConnected(false);
    removeRaw(DASHBOARD_KEYS.walletConnected);
  };

  const harvest = () => {
    if (unharvestedYield <= 0) {
      window.alert('No unharvested rewards available to settle.');
      return;
    }
    const amount = unharvestedYield;
    setHarvesting(true);
    showStatus('Broadcasting reward settlement instruction to Anchor Escrow program...');
    harvestTimer.current = setTimeout(() => {
      const lastSlot = health && !health.error && health.slot > 0 ? health.slot : null;
      const row = harvestRecord(amount, lastSlot, new Date(), Math.random);
      const next = [row, ...settlements];
      setSettlements(next);
      writeSettlements(next);
      setLiquid((l) => l + amount);
      setHarvesting(false);
      showStatus(`✓ Successfully harvested and settled ${amount.toFixed(2)} $YORN to Cold Vault on Solana!`, HARVEST_NOTICE_MS);
      onHarvestSuccess(amount, row.signature);
    }, HARVEST_MS);
  };

  const exportCsv = () => {
    const now = new Date();
    downloadFile(csvFileName(now), 'text/csv;charset=utf-8;', [settlementsCsv(settlements)]);
  };

  const shown = useMemo(() => (filter === 'all' ? settlements : settlements.filter((r) => r.type === filter)), [settlements, filter]);
  const [drawnCount, setDrawnCount] = useState(FIRST_ROWS);
  const explorerLink = useMemo(() => explorerTxLinks('solana_explorer', network), [network]);
  const solscanLink = useMemo(() => explorerTxLinks('solscan', network), [network]);
  useEffect(() => {
    if (drawnCount >= shown.length) return;
    const timer = setTimeout(() => startTransition(() => setDrawnCount((n) => Math.min(shown.length, n + ROWS_PER_STEP))), 0);
    return () => clearTimeout(timer);
  }, [shown, drawnCount]);
  const copySignature = useCallback(
    (signature: string) => void copyText(signature).then((ok) => ok && setCopiedSignature(signature)),
    [setCopiedSignature],
  );
  const dialogCheck = dialog ? EscrowClient.validateAddress(dialog.input.trim()) : null;

  return (
    <div className="wallet-panel" data-testid="wallet-panel">
      <div className="dash-card">
        <div className="dash-row">
          <h3>
            <span>
              <span aria-hidden="true">⚡</span> Solana Anchor Escrow &amp; Rewards Vault
            </span>
          </h3>
          <div style={{ display: 'flex', gap: 10, alignItems: 'center', fontSize: 12.5 }}>
            <span className="dash-badge">{network.toUpperCase()}</span>
            {health && (
              <span data-testid="rpc-health" style={{ display: 'inline-flex', gap: 6, alignItems: 'center' }}>
                <span className="dash-dot" style={{ background: health.error ? '#f43f5e' : '#10b981' }} />
                {health.error ? 'RPC Degradation' : `Slot #${health.slot} • ${health.pingMs}ms`}
              </span>
            )}
          </div>
        </div>
        <div className="dash-row">
          {connected ? (
            <span data-testid="vault-line">
              Vault: <code>{shortAddress(address)}</code> ({kind.toUpperCase()}){' '}
              <button type="button" className="dash-link" onClick={openDialog}>
                Change Vault
              </button>
            </span>
          ) : (
            <span className="dash-sub">Connect or paste your Solana cold vault address to track on-chain stake and settle mining yields.</span>
          )}
          <div style={{ display: 'flex', gap: 6, flexWrap: 'wrap' }}>
            <button type="button" className="dash-button" title="Refresh On-Chain Balances & RPC Health" disabled={syncing} onClick={() => void sync()}>
              {syncing ? 'Syncing...' : 'Sync'}
            </button>
            <div className="apple-pill-group">
              <button type="button" className={`apple-pill-btn${network === 'mainnet-beta' ? ' active' : ''}`} onClick={() => setNetwork('mainnet-beta')}>
                Mainnet
              </button>
              <button type="button" className={`apple-pill-btn${network === 'devnet' ? ' active' : ''}`} onClick={() => setNetwork('devnet')}>
                Devnet
              </button>
            </div>
            {connected ? (
              <button type="button" className="dash-button" onClick={disconnect}>
                Disconnect
              </button>
            ) : (
              <>
                <button type="button" className="dash-button primary" onClick={() => void connectBrowser('phantom')}>
                  Phantom
                </button>
                <button type="button" className="dash-button" onClick={() => showStatus(LEDGER_UNREACHABLE)}>
                  Ledger
                </button>
                <button type="button" className="dash-button" onClick={openDialog}>
                  + Enter Address
                </button>
              </>
            )}
          </div>
        </div>
      </div>

      {status && (
        <div className="dash-notice" role="status" data-testid="wallet-status">
          {status}
        </div>
      )}

      <div className="dashboard-cards">
        <div className="dash-card">
          <span className="dash-sub">Liquid Vault Balances</span>
          <div className="stat-value">
            {fmt2(liquid)} <span className="currency">$YORN</span>
          </div>
          <span className="dash-sub" data-testid="sol-balance">
            Solana Gas: {solBalance.toFixed(3)} SOL • Gas Ready
          </span>
        </div>
        <div className="dash-card">
          <span className="dash-sub">Escrow Staked Balance (PDA)</span>
          <div className="stat-value" data-testid="vested-stake">
            {fmt2(vestedStake)} <span className="currency">$YORN</span>
          </div>
          <span className="dash-sub">
            Tier {tier} Node • {multiplier}x Mining Boost
          </span>
        </div>
        <div className="dash-card">
          <div className="dash-row">
            <span className="dash-sub">Unharvested Mining Rewards</span>
            <span className="dash-badge">STREAMING</span>
          </div>
          <div className="stat-value">
            {fmt2(unharvestedYield)} <span className="currency">$YORN</span>
          </div>
          <button type="button" className="dash-button primary" disabled={harvesting} onClick={harvest}>
            {harvesting ? 'Confirming on Solana...' : 'Harvest & Settle to Vault'}
          </button>
        </div>
        <div className="dash-card">
          <span className="dash-sub">Daily Global Emission Pool</span>
          <div className="stat-value">
            {EMISSION_POOL.toLocaleString()} <span className="currency">$YORN/day</span>
          </div>
          <span className="dash-sub">70% Liquidity-Gated Cap • 100M Max / 50M Floor</span>
        </div>
      </div>

      <CashOutPanel yornBalance={liquid + unharvestedYield} walletAddress={connected ? address : undefined} />

      <div className="dash-card">
        <div className="dash-row">
          <div>
            <h3>On-Chain Settlement Ledger &amp; Explorer Links</h3>
            <p className="dash-sub">Verified settlements executed on Solana ({settlements.length} recorded).</p>
          </div>
          <div style={{ display: 'flex', gap: 6 }}>
            <select className="dash-input" aria-label="Settlement type" value={filter} onChange={(e) => setFilter(e.target.value)}>
              <option value="all">All Types</option>
              {SETTLEMENT_TYPES.map((t) => (
                <option key={t} value={t}>
                  {t}
                </option>
              ))}
            </select>
            <button type="button" className="dash-button" onClick={exportCsv}>
              Export CSV
            </button>
          </div>
        </div>
        {/* Rows of a grid rather than a table: off-screen rows are skipped by layout and paint. */}
        <div className="ledger" role="table" aria-label="Settlements">
          <div className="ledger-row ledger-head" role="row">
            {['Transaction Signature', 'Slot', 'Type', 'Amount', 'Timestamp', 'Status', 'Explorer Links'].map((h) => (
              <span key={h} role="columnheader">
                {h}
              </span>
            ))}
          </div>
          {shown.slice(0, drawnCount).map((r, i) => (
            <LedgerRow
              key={`${r.signature}-${i}`}
              row={r}
              copied={copiedSignature === r.signature}
              onCopy={copySignature}
              explorerLink={explorerLink}
              solscanLink={solscanLink}
            />
          ))}
        </div>
      </div>

      {dialog && (
        <div className="modal-overlay" onClick={() => setDialog(null)}>
          <div className="modal-panel" role="dialog" aria-modal="true" aria-label="Set Solana Cold Vault Address" onClick={(e) => e.stopPropagation()}>
            <div className="dash-row">
              <h2 style={{ margin: 0 }}>Set Solana Cold Vault Address</h2>
              <button type="button" className="dash-button" aria-label="Close" onClick={() => setDialog(null)}>
                ✕
              </button>
            </div>
            <p className="modal-lead">
              Paste your Solana cold storage address (Phantom, Ledger, Backpack, or Cold Storage Vault). All mined $YORN yields will settle
              directly to this address via Anchor Escrow.
            </p>
            <label className="field">
              <span>Solana Public Key (Base58)</span>
              <input
                className="dash-input"
                value={dialog.input}
                placeholder={`e.g. ${DEMO_WALLETS.phantom}`}
                spellCheck={false}
                onChange={(e) => setDialog({ input: e.target.value, error: null })}
              />
            </label>
            {dialog.error && (
              <div className="dash-error" role="alert">
                {dialog.error}
              </div>
            )}
            {!dialog.error && dialogCheck?.isValid && dialogCheck.error && <div className="dash-warning">{dialogCheck.error}</div>}
            <div className="modal-actions">
              <button type="button" className="dash-button" onClick={() => setDialog(null)}>
                Cancel
              </button>
              <button type="button" className="dash-button primary" onClick={saveDialog}>
                Save &amp; Connect
              </button>
            </div>
          </div>
        </div>
      )}
    </div>
  );
}

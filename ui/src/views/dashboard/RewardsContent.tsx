import { lazy, Suspense, useState } from 'react';
import { writeRaw } from '../../storage/rawKeys';
import { earningsBreakdown, shortPeerId, uptimeText, usdText, type PocdStats } from './nodeStats';
import { DASHBOARD_KEYS, readEarningDefaults, type EarningDefaults } from './settings';

// The wallet panel carries the Solana libraries: they load with it, never with the page's entry.
const WalletVaultPanel = lazy(() => import('./WalletVaultPanel').then((m) => ({ default: m.WalletVaultPanel })));

interface Props {
  peerId: string;
  onCopyPeerId: () => void;
  keepWarm: boolean;
  onFlipKeepWarm: () => void;
  uptimeMinutes: number;
  pocdOptIn: boolean;
  onFlipPocd: () => void;
  nodeRunning: boolean;
  yornEarned: number;
  missionTitle: string;
  stats: PocdStats;
  onHarvestSuccess: (amount: number, signature: string) => void;
}

const STORAGE_CHOICES: readonly [number, string][] = [
  [0, '0 GB (Off)'],
  [10, '10 GB (Safe Min)'],
  [25, '25 GB'],
  [50, '50 GB'],
  [100, '100 GB'],
];

/** The earnings page: identity, standby, auto-earning defaults, the earnings split and the wallet. */
export function RewardsContent(p: Props) {
  const [defaults, setDefaults] = useState<EarningDefaults>(readEarningDefaults);
  const [expanded, setExpanded] = useState(true);
  const uptime = uptimeText(p.uptimeMinutes);

  const updateDefaults = (change: Partial<EarningDefaults>) => {
    const next = { ...defaults, ...change };
    setDefaults(next);
    writeRaw(DASHBOARD_KEYS.earningDefaults, JSON.stringify(next));
  };

  const rows = earningsBreakdown(p.yornEarned, {
    nodeRunning: p.nodeRunning,
    pocdOptIn: p.pocdOptIn,
    missionTitle: p.missionTitle,
    stats: p.stats,
    uptimeMinutes: p.uptimeMinutes,
  });

  return (
    <>
      <div className="dashboard-cards">
        <div className="dash-card" data-testid="node-identity">
          <h3>Node Identity</h3>
          <code data-testid="peer-id">{shortPeerId(p.peerId)}</code>
          <span className="dash-sub">Saved locally • Preserves standby uptime</span>
          <button type="button" className="dash-button" onClick={p.onCopyPeerId}>
            Copy ID
          </button>
        </div>
        <div className="dash-card" data-testid="standby">
          <h3>Background Standby Mode</h3>
          <div className="dash-big">{p.keepWarm ? 'Minimize on Close (Earning 24/7)' : 'Exit on Window Close'}</div>
          <span className="dash-sub">Session Uptime: {uptime}</span>
          <button type="button" className={`dash-button${p.keepWarm ? ' primary' : ''}`} onClick={p.onFlipKeepWarm}>
            {p.keepWarm ? 'Keep Warm: ON' : 'Keep Warm: OFF'}
          </button>
        </div>
        <div className="dash-card" data-testid="auto-earning">
          <h3>Auto-Earning Defaults (Safe Minimums Active)</h3>
          <p className="dash-sub">Pre-enabled so new users earn $YORN right away under the &lt;45°C thermal guard. Adjust or turn off anytime.</p>
          <label className="dash-row" style={{ justifyContent: 'flex-start' }}>
            Vault Storage:
            <select className="dash-input" value={defaults.storageGb} onChange={(e) => updateDefaults({ storageGb: Number(e.target.value) })}>
              {STORAGE_CHOICES.some(([gb]) => gb === defaults.storageGb) ? null : <option value={defaults.storageGb}>{defaults.storageGb} GB</option>}
              {STORAGE_CHOICES.map(([gb, label]) => (
                <option key={gb} value={gb}>
                  {label}
                </option>
              ))}
            </select>
          </label>
          <label style={{ display: 'flex', gap: 8, alignItems: 'center' }}>
            <input type="checkbox" checked={defaults.relayEnabled} onChange={(e) => updateDefaults({ relayEnabled: e.target.checked })} />
            Mesh Relay ({defaults.relayCapGbPerDay} GB/day)
          </label>
          <label style={{ display: 'flex', gap: 8, alignItems: 'center' }}>
            <input type="checkbox" checked={p.pocdOptIn} onChange={p.onFlipPocd} />
            PoCD Verification
          </label>
        </div>
      </div>

      <div className="dash-card" data-testid="breakdown">
        <div className="dash-row">
          <div>
            <h3>Earnings Breakdown by Task</h3>
            <span className="dash-sub">
              Total Session: {p.yornEarned.toFixed(3)} $YORN ({usdText(p.yornEarned)})
            </span>
          </div>
          <button type="button" className="dash-button" onClick={() => setExpanded((v) => !v)}>
            {expanded ? 'Collapse' : 'Expand'}
          </button>
        </div>
        {expanded &&
          rows.map((row) => (
            <div key={row.label} className={`breakdown-row${row.active ? '' : ' inactive'}`} data-testid="breakdown-row">
              <div className="dash-row">
                <strong>{row.label}</strong>
                <span>
                  {Math.round(row.share * 100)}% • +{row.amount.toFixed(3)} $YORN
                </span>
              </div>
              <div className="dash-bar">
                <span style={{ width: `${row.share * 100}%` }} />
              </div>
              <span className="dash-sub">{row.detail}</span>
            </div>
          ))}
      </div>

      <Suspense fallback={<div className="loading-fallback">⚡ Loading module...</div>}>
        <WalletVaultPanel unharvestedYield={p.yornEarned} onHarvestSuccess={p.onHarvestSuccess} />
      </Suspense>
    </>
  );
}

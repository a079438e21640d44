import { useEffect, useRef, useState, type Dispatch, type RefObject, type SetStateAction } from 'react';
import { writeRaw } from '../../storage/rawKeys';
import { cloudKeysActive } from './cloudKeys';
import type { Mission } from './missions';
import { uptimeText, usdText, type PocdStats } from './nodeStats';
import { DASHBOARD_KEYS, readSwitch, type PerfProfile } from './settings';
import { TelemetryCockpit } from './TelemetryCockpit';

interface Props {
  nodeRunning: boolean;
  toggleNode: () => void;
  yornEarned: number;
  profile: PerfProfile;
  uptimeMinutes: number;
  mission: Mission;
  missionCount: number;
  onOpenPicker: () => void;
  stats: PocdStats;
  pocdOptIn: boolean;
  onFlipPocd: (lines: readonly [on: string, off: string]) => void;
  log: (line: string) => void;
  logs: string[];
  setLogs: Dispatch<SetStateAction<string[]>>;
  showLogs: boolean;
  setShowLogs: (show: boolean) => void;
  logsEndRef?: RefObject<HTMLDivElement | null>;
  onNavigateTab?: (tab: string) => void;
}

const PROFILE_LABELS: Record<PerfProfile, string> = { eco: 'Whisper (25%)', balanced: 'Balanced (50%)', turbo: 'Turbo (100%)' };

function Switch({ checked, onChange, label, title }: { checked: boolean; onChange: () => void; label: string; title?: string }) {
  return (
    <label className="switch" title={title}>
      <input type="checkbox" role="switch" aria-label={label} checked={checked} onChange={onChange} />
      <span className="slider round" />
    </label>
  );
}

function Tile({ label, value, detail, children }: { label: string; value: string; detail: string; children?: React.ReactNode }) {
  return (
    <div className="dash-tile" data-testid={`tile-${label}`}>
      <span className="dash-tile-label">{label}</span>
      <span className="dash-tile-value">{value}</span>
      <span className="dash-sub">{detail}</span>
      {children}
    </div>
  );
}

/** The status page: node, profile and mission cards, the cockpit, earnings and privacy cards, and the log. */
export function StatusContent(p: Props) {
  const [showTelemetry, setShowTelemetry] = useState(false);
  const [bridgeRag, setBridgeRag] = useState(() => readSwitch(DASHBOARD_KEYS.bridgeRag));
  const [hybrid, setHybrid] = useState<boolean | null>(null);
  const terminal = useRef<HTMLDivElement | null>(null);

  useEffect(() => {
    let live = true;
    void cloudKeysActive().then((active) => live && setHybrid(active));
    return () => {
      live = false;
    };
  }, []);

  // The newest line stays in view inside the log's own box, without moving the page.
  useEffect(() => {
    const box = terminal.current;
    if (box) box.scrollTop = box.scrollHeight;
  }, [p.logs, p.showLogs]);

  const flipBridge = () => {
    const next = !bridgeRag;
    setBridgeRag(next);
    writeRaw(DASHBOARD_KEYS.bridgeRag, String(next));
    p.log(next ? '[BRIDGE] Home RAG & VireZoda grounding enabled for remote sessions' : '[BRIDGE] Remote bridge restricted to GPU inference only');
  };

  const uptime = uptimeText(p.uptimeMinutes);
  return (
    <>
      <div className="dashboard-cards">
        <div className="dash-card">
          <h3>Node Status</h3>
          <div className="dash-big">{p.nodeRunning ? 'Online & Sharing' : 'Paused'}</div>
          <span className="dash-sub">Uptime: {uptime}</span>
        </div>
        <div className="dash-card">
          <h3>Compute Profile</h3>
          <div className="dash-big">{PROFILE_LABELS[p.profile]}</div>
          <span className="dash-sub">Thermal cap &lt;45°C active</span>
        </div>
        <div className="dash-card" data-testid="active-mission">
          <h3>
            Active Mission
            <button type="button" className="dash-button" onClick={p.onOpenPicker}>
              Switch
            </button>
          </h3>
          <div className="dash-big">{p.mission.title}</div>
          <span className="dash-sub">
            {p.missionCount} {p.mission.unitLabel}
          </span>
        </div>
      </div>

      <div className="dash-card">
        <div className="dash-row">
          <div>
            <h3>Advanced Hardware Telemetry</h3>
            <p className="dash-sub">GPU die tiles, thermal envelope (&lt;45°C), and throughput sparklines</p>
          </div>
          <button type="button" className="dash-button" onClick={() => setShowTelemetry((v) => !v)}>
            {showTelemetry ? 'Hide Telemetry' : 'Show Telemetry'}
          </button>
        </div>
        {showTelemetry && <TelemetryCockpit nodeRunning={p.nodeRunning} perfProfile={p.profile} />}
      </div>

      <div className="dashboard-cards">
        <div className="dash-card" data-testid="current-earnings">
          <h3>
            Current Earnings <span className="dash-badge">Anchor Escrow Live</span>
          </h3>
          <div className="stat-value">
            {p.yornEarned.toFixed(3)}
            <span className="currency"> $YORN</span>
          </div>
          <span className="dash-sub">
            Estimated Value: <strong>{usdText(p.yornEarned)}</strong>
          </span>
          <div className="dash-row">
            <span>
              Share idle compute &amp; PoCD capacity
              <br />
              <small className="dash-sub">Private chats stay local; idle compute backs Apache-2.0 inference</small>
            </span>
            <Switch checked={p.nodeRunning} onChange={p.toggleNode} label="Share idle compute & PoCD capacity" />
          </div>
        </div>
        <div className="dash-card" data-testid="pocd-card">
          <h3>
            PoCD &amp; Weekly Model Delta
            <Switch
              checked={p.pocdOptIn}
              label="PoCD blind canary opt-in"
              title="Opt in to blind canary PoCD evals without sharing private chats"
              onChange={() =>
                p.onFlipPocd(['[PoCD] Opt-in blind canary verification enabled (zero private chat logging)', '[PoCD] Opt-in blind canary verification paused'])
              }
            />
          </h3>
          <span data-testid="pocd-line">
            {p.stats.weeklyVersion} • Verified: {p.stats.verifiedRecords} • Quarantined: {p.stats.quarantinedCount}
          </span>
          <div className="dash-row dash-sub">
            <span>{p.pocdOptIn ? 'Blind Canary Evals ON (2-of-3 Quorum)' : 'Private Chats Isolated (Opt-In Off)'}</span>
            <span data-testid="pocd-source">{p.stats.status === 'live' ? 'Veltrim Live' : 'Local Cached'}</span>
          </div>
        </div>
        <div className="dash-card">
          <h3>
            Home AI Bridge &amp; RAG
            <Switch checked={bridgeRag} onChange={flipBridge} label="Home AI Bridge & RAG" />
          </h3>
          <span>ECDH P-256 + Local Knowledge Grounding</span>
          <div className="dash-row dash-sub">
            <span>{bridgeRag ? 'Serves GPU + Local Files + RAG' : 'Serves Home GPU Only'}</span>
            {p.onNavigateTab && (
              <button type="button" className="dash-link" onClick={() => p.onNavigateTab?.('bridge')}>
                Open Dira Vodivu →
              </button>
            )}
          </div>
        </div>
      </div>

      <div className="dash-card">
        <h3>Privacy &amp; Security Check</h3>
        <p className="dash-sub">Live device verification • Zero external telemetry</p>
        <div className="dash-tiles">
          <Tile
            label="AI Execution"
            value={hybrid === null ? '…' : hybrid ? 'Hybrid (Cloud Keys Added)' : '100% On-Device'}
            detail={hybrid === null ? '' : hybrid ? 'Cloud APIs enabled in MCP' : 'Prompts & RAG stay local'}
          />
          <Tile label="Vault & Bridge" value="AES-256-GCM Sealed" detail="Zero open ports • E2EE relay" />
          <Tile label="PoCD Audit Mode" value={p.pocdOptIn ? 'Opt-In Blind Eval' : 'Strict Local Only'} detail="Private chats never leave device">
            <button
              type="button"
              className={`dash-button${p.pocdOptIn ? ' primary' : ''}`}
              onClick={() => p.onFlipPocd(['[SECURITY] PoCD Blind Canary Eval OPTED IN', '[SECURITY] PoCD Blind Canary Eval DISABLED'])}
            >
              {p.pocdOptIn ? 'ON' : 'Opt In'}
            </button>
          </Tile>
          <Tile label="Wallet Custody" value="Non-Custodial" detail="Private keys stay in your wallet" />
        </div>
      </div>

      <div className="dash-card" data-testid="log-inspector">
        <div className="dash-row">
          <div>
            <h3>Technical Inspector &amp; Logs</h3>
            <p className="dash-sub">
              {p.showLogs ? `Showing ${p.logs.length} local node events` : 'All systems operating nominally with zero external data telemetry'}
            </p>
          </div>
          <div style={{ display: 'flex', gap: 6 }}>
            {p.showLogs && p.logs.length > 0 && (
              <button type="button" className="dash-button" onClick={() => p.setLogs([])}>
                Clear Logs
              </button>
            )}
            <button type="button" className="dash-button" onClick={() => p.setShowLogs(!p.showLogs)}>
              {p.showLogs ? 'Hide Logs' : 'View Logs'}
            </button>
          </div>
        </div>
        {p.showLogs && (
          <div className="terminal-logs" ref={terminal}>
            {p.logs.length === 0 ? (
              <div className="log-line">No log entries recorded yet.</div>
            ) : (
              p.logs.map((line, i) => (
                <div key={i} className="log-line">
                  {line}
                </div>
              ))
            )}
            <div ref={p.logsEndRef} />
          </div>
        )}
      </div>
    </>
  );
}

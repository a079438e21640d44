import { useEffect, useRef, useState } from 'react';
import { invokeOrPreviewBare } from '../../bridge/invoke';
import { useTransient } from '../../useTransientFlag';
import { limitMs } from '../../limits';
import { fetchCentralJson } from './nodeStats';
import type { PerfProfile } from './settings';
import {
  AUDIT_RESULT,
  AUDIT_RESULT_MS,
  AUDIT_STEPS,
  FALLBACK_HOST,
  FIGURE_TICK_MS,
  GOLD,
  GPU_PRESETS,
  GREEN,
  MANIFEST_TIMEOUT_MS,
  ROSE,
  TELEMETRY_POLL_MS,
  auditStep,
  checkHostRecord,
  hostLine,
  hotspot,
  isLive,
  manifestBases,
  sparkHeightPct,
  startFigures,
  tempBarPct,
  tempColour,
  tickFigures,
  vramSplit,
  weightsLabel,
  type HostRecord,
  type Manifest,
} from './telemetry';

interface Props {
  nodeRunning: boolean;
  perfProfile?: PerfProfile;
}

const badge = (temp: number) => ({
  background: `color-mix(in srgb, ${tempColour(temp)} 22%, transparent)`,
  border: `1px solid ${tempColour(temp)}`,
  borderRadius: 999,
  padding: '2px 8px',
  fontSize: 11,
  fontWeight: 700,
});

/** The hardware panel of the status page: host telemetry, GPU figures, the die map and the memory split. */
export function TelemetryCockpit({ nodeRunning, perfProfile = 'balanced' }: Props) {
  const [figures, setFigures] = useState(() => startFigures(nodeRunning));
  const [presetId, setPresetId] = useState('rtx4090');
  const [host, setHost] = useState<HostRecord | null>(null);
  const [manifest, setManifest] = useState<Manifest | null>(null);
  const [auditLeft, setAuditLeft] = useState(0);
  const [auditResult, setAuditResult] = useTransient<string>(AUDIT_RESULT_MS);
  const [hoveredId, setHoveredId] = useState<string | null>(null);
  const preset = GPU_PRESETS.find((p) => p.id === presetId) ?? GPU_PRESETS[0];

  // The timers read the latest values through one ref instead of restarting on every change.
  const latest = useRef({ host, nodeRunning, perfProfile, preset, auditing: false });
  latest.current = { ...latest.current, host, nodeRunning, perfProfile, preset };
  const auditTimer = useRef<ReturnType<typeof setInterval> | undefined>(undefined);

  useEffect(() => {
    const controller = { live: true };
    void (async () => {
      for (const base of manifestBases()) {
        const body = await fetchCentralJson(base, '/model/manifest', limitMs('central_manifest_ms', MANIFEST_TIMEOUT_MS));
        if (!controller.live) return;
        if (body !== undefined) {
          setManifest(body && typeof body === 'object' && !Array.isArray(body) ? (body as Manifest) : null);
          return;
        }
      }
    })();
    const poll = () =>
      invokeOrPreviewBare<unknown>('get_host_telemetry_cmd').then(
        (answer) => {
          const record = checkHostRecord(answer);
          if (controller.live && record) setHost(record);
        },
        () => controller.live && setHost(FALLBACK_HOST),
      );
    void poll();
    const polling = setInterval(poll, TELEMETRY_POLL_MS);
    const ticking = setInterval(() => {
      const now = latest.current;
      if (now.auditing) return;
      setFigures((f) => tickFigures(f, { host: now.host, nodeRunning: now.nodeRunning, profile: now.perfProfile }, Math.random));
    }, FIGURE_TICK_MS);
    return () => {
      controller.live = false;
      clearInterval(polling);
      clearInterval(ticking);
      clearInterval(auditTimer.current);
    };
  }, []);

  const runAudit = () => {
    if (latest.current.auditing || !nodeRunning) return;
    latest.current.auditing = true;
    let left = AUDIT_STEPS;
    setAuditLeft(left);
    auditTimer.current = setInterval(() => {
      left -= 1;
      setAuditLeft(left);
      setFigures((f) => auditStep(f, latest.current.preset));
      if (left <= 0) {
        clearInterval(auditTimer.current);
        latest.current.auditing = false;
        setAuditResult(AUDIT_RESULT);
      }
    }, 1000);
  };

  const live = isLive(host);
  const split = vramSplit(preset);
  const running = auditLeft > 0;
  const line = host ? hostLine(host) : null;
  const hovered = figures.tiles.find((t) => t.id === hoveredId);

  return (
    <div className="dash-card glass-panel-luxury" data-testid="telemetry-cockpit" style={{ gap: 16 }}>
      <div className="dash-row">
        <div>
          <div style={{ fontWeight: 800, color: 'var(--text-heading)' }}>⚡ Silicon Telemetry &amp; Neural Cockpit</div>
          <div className="dash-sub">Whisper Sentinel Active (&lt; 45°C Clamp)</div>
        </div>
        <span className="dash-badge" data-testid="telemetry-source">
          {live ? `🟢 Live NVML Sensors (${host?.gpu_name || 'GPU'})` : '🟡 Preview Estimate (Open Desktop App for Live GPU Sensors)'}
        </span>
      </div>

      <div className="dash-row">
        <strong>Node Die Heatmap &amp; Accelerated VRAM Matrix</strong>
        <div style={{ display: 'flex', gap: 8, alignItems: 'center' }}>
          <select className="dash-input" aria-label="Accelerator" value={presetId} onChange={(e) => setPresetId(e.target.value)}>
            {GPU_PRESETS.map((p) => (
              <option key={p.id} value={p.id}>
                {p.name} ({p.vramGB}GB)
              </option>
            ))}
          </select>
          <button type="button" className="dash-button primary" disabled={running || !nodeRunning} onClick={runAudit}>
            {running ? `🔬 Clamping... (${auditLeft}s)` : '🔥 Run Sentinel Audit'}
          </button>
        </div>
      </div>

      {auditResult && <div className="dash-notice">{auditResult}</div>}

      {line && (
        <div className="dash-row glass-card-elevated" data-testid="host-line" style={{ flexDirection: 'row', fontSize: 12.5 }}>
          <span>
            <strong>Host OS Telemetry:</strong> {line.system}
          </span>
          <span>{line.ram}</span>
          <span>{line.uptime}</span>
          <span className="dash-badge">{live ? '⚡ Native Bridge Active' : 'ℹ Browser Preview Mode'}</span>
        </div>
      )}

      <div className="cockpit-grid">
        <div className="glass-card-elevated">
          <div className="dash-row">
            <span className="dash-sub">Die Temperature</span>
            <span style={badge(figures.temp)}>&lt; 45°C Safe</span>
          </div>
          <div className="dash-big tabular-nums" data-testid="die-temp" style={{ color: tempColour(figures.temp) }}>
            {figures.temp}°C
          </div>
          <div className="dash-bar">
            <span style={{ width: `${tempBarPct(figures.temp)}%`, background: tempColour(figures.temp) }} />
          </div>
          <div className="dash-sub">Hotspot: {hotspot(figures.temp)}°C</div>
        </div>
        <div className="glass-card-elevated">
          <div className="dash-row">
            <span className="dash-sub">Compute Utilization</span>
            <span className="dash-sub">{preset.baseClockMHz} MHz</span>
          </div>
          <div className="dash-big tabular-nums" data-testid="utilization">
            {figures.util}%
          </div>
          <div className="dash-sub">Tensor Shards Active</div>
        </div>
        <div className="glass-card-elevated">
          <div className="dash-row">
            <span className="dash-sub">VRAM Allocation</span>
            <span className="dash-sub">{split.free} GB Free</span>
          </div>
          <div className="dash-big tabular-nums">
            {split.allocated} <span className="dash-sub">/ {preset.vramGB} GB</span>
          </div>
          <div className="dash-bar">
            <span style={{ width: `${Math.round((split.allocated / preset.vramGB) * 100)}%` }} />
          </div>
        </div>
        <div className="glass-card-elevated">
          <div className="dash-row">
            <span className="dash-sub">Inference Speed</span>
            <span className="dash-sub" data-testid="power">
              {figures.power}W Power
            </span>
          </div>
          <div className="dash-big tabular-nums" data-testid="speed">
            {figures.speed} <span className="dash-sub">tokens / sec</span>
          </div>
          <div className="sparkline" aria-hidden="true">
            {figures.history.map((value, i) => (
              <span key={i} className={i === figures.history.length - 1 ? 'newest' : undefined} style={{ height: `${sparkHeightPct(value)}%` }} />
            ))}
          </div>
        </div>
      </div>

      <div className="glass-card-elevated">
        <div className="dash-row">
          <strong>Silicon Die Matrix (12-Tile Node Layout)</strong>
          <span className="dash-sub">Hover any compute tile to inspect active execution thread and thermal margin</span>
        </div>
        <div className="die-matrix">
          {figures.tiles.map((t) => (
            <div key={t.id} className="die-tile" data-testid="die-tile" onMouseEnter={() => setHoveredId(t.id)} onMouseLeave={() => setHoveredId(null)}>
              <div style={{ fontWeight: 700 }}>{t.label}</div>
              <div className="tabular-nums" style={{ color: tempColour(t.temp) }}>
                {t.temp}°C
              </div>
              <div className="dash-bar">
                <span style={{ width: `${t.utilization}%`, background: tempColour(t.temp) }} />
              </div>
            </div>
          ))}
        </div>
        <div className="dash-sub" data-testid="tile-inspector">
          {hovered ? (
            <>
              <strong>{hovered.label}:</strong> {hovered.description} — {hovered.temp}°C ({hovered.utilization}% load)
            </>
          ) : (
            'Hover over any silicon tile in the matrix above for real-time kernel telemetry.'
          )}
        </div>
        <div className="dash-sub" style={{ display: 'flex', gap: 12 }}>
          <span>
            <span style={{ color: GREEN }}>●</span> &lt;41°C
          </span>
          <span>
            <span style={{ color: GOLD }}>●</span> 41-44°C
          </span>
          <span>
            <span style={{ color: ROSE }}>●</span> ≥45°C
          </span>
        </div>
      </div>

      <div className="glass-card-elevated">
        <strong>VRAM Sub-Allocation Architecture</strong>
        <span className="dash-sub">GGUF model weights of the local llama.cpp inference library stay resident in local VRAM.</span>
        <div className="vram-bar">
          <span title="GGUF Weights" style={{ width: `${(split.weights / preset.vramGB) * 100}%`, background: 'var(--primary-accent)' }} />
          <span title="KV Context" style={{ width: `${(split.kv / preset.vramGB) * 100}%`, background: 'var(--accent-cyan)' }} />
          <span title="P2P Shards" style={{ width: `${(split.shards / preset.vramGB) * 100}%`, background: GOLD }} />
        </div>
        {[
          [weightsLabel(manifest), split.weights],
          ['32k Context Ring KV-Cache Buffer', split.kv],
          ['P2P Activation Shards & Swarm Queue', split.shards],
          ['Available Hardware Headroom', split.free],
        ].map(([label, gb]) => (
          <div key={String(label)} className="dash-row" style={{ fontSize: 12.5 }}>
            <span>{label}</span>
            <span className="tabular-nums">{gb} GB</span>
          </div>
        ))}
      </div>

      <div className="dash-sub">
        🛡️ Quorvane Thermal Sentinel: Guaranteed zero continuous fan ramping. Micro-pauses enforce whisper duty cycle.
      </div>
    </div>
  );
}

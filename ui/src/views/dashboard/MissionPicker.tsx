import { useState } from 'react';
import { CATEGORY_CHIPS, filterMissions, type CategoryChip } from './missions';

interface Props {
  isOpen: boolean;
  onClose: () => void;
  activeMissionId: string;
  onSelectMission: (id: string) => void;
  personalContributions: Record<string, number>;
}

/** The mission dialog. Its search text and category survive closing (it stays mounted, drawing nothing). */
export function MissionPicker({ isOpen, onClose, activeMissionId, onSelectMission, personalContributions }: Props) {
  const [search, setSearch] = useState('');
  const [chip, setChip] = useState<CategoryChip>('all');
  if (!isOpen) return null;
  const missions = filterMissions(search, chip);
  return (
    <div className="modal-overlay" onClick={onClose}>
      <div
        className="modal-panel wide"
        role="dialog"
        aria-modal="true"
        aria-label="Special Projects & Impact Causes"
        style={{ width: 860 }}
        onClick={(e) => e.stopPropagation()}
      >
        <div className="dash-row">
          <div style={{ display: 'flex', gap: 10, alignItems: 'flex-start' }}>
            <span style={{ fontSize: 26 }}>🌍</span>
            <div>
              <h2 style={{ margin: 0 }}>Special Projects &amp; Impact Causes</h2>
              <p className="modal-lead">Choose which scientific, climate, or infrastructure initiative your idle compute accelerates.</p>
            </div>
          </div>
          <button type="button" className="dash-button" aria-label="Close" onClick={onClose}>
            ✕
          </button>
        </div>
        <input
          className="dash-input"
          value={search}
          placeholder="🔍 Search projects (e.g. cancer, climate, broadband, fusion)..."
          onChange={(e) => setSearch(e.target.value)}
        />
        <div className="mission-chips">
          {CATEGORY_CHIPS.map((c) => (
            <button key={c.id} type="button" className={`apple-pill-btn${chip === c.id ? ' active' : ''}`} onClick={() => setChip(c.id)}>
              {c.label}
            </button>
          ))}
        </div>
        <div style={{ display: 'grid', gridTemplateColumns: 'repeat(auto-fit, minmax(340px, 1fr))', gap: 12 }}>
          {missions.map((m) => {
            const active = m.id === activeMissionId;
            return (
              <div key={m.id} className={`mission-card${active ? ' active' : ''}`} data-testid="mission-card">
                <div className="dash-row">
                  <div style={{ display: 'flex', gap: 8, alignItems: 'center' }}>
                    <span style={{ fontSize: 22 }}>{m.icon}</span>
                    <div>
                      <div style={{ fontWeight: 700, color: 'var(--text-heading)' }}>{m.codename}</div>
                      <div style={{ fontSize: 12.5, color: 'var(--text-secondary)' }}>{m.title}</div>
                    </div>
                  </div>
                  {active && <span className="dash-badge">✓ ACTIVE</span>}
                </div>
                <div style={{ display: 'flex', gap: 12, flexWrap: 'wrap', fontSize: 12, color: 'var(--text-dim)' }}>
                  <span>{'🏛️ ' + m.leadInstitution}</span>
                  <span>{'⚡ ' + m.hardwareFit}</span>
                </div>
                <p className="dash-sub" style={{ margin: 0, color: 'var(--text-secondary)', fontSize: 12.5 }}>
                  {m.description}
                </p>
                <div className="dash-row" style={{ fontSize: 12 }}>
                  <span>Global Progress ({m.globalProgressPct}%)</span>
                  <span style={{ color: 'var(--text-dim)' }}>
                    {m.samplesCompleted.toLocaleString()} / {m.totalSamplesTarget.toLocaleString()} {m.unitLabel}
                  </span>
                </div>
                <div className="dash-bar">
                  <span style={{ width: `${m.globalProgressPct}%` }} />
                </div>
                <div style={{ fontSize: 12.5 }}>
                  My Contributions: {personalContributions[m.id] ?? 0} {m.unitLabel}
                </div>
                <button
                  type="button"
                  className={`dash-button${active ? '' : ' primary'}`}
                  onClick={() => {
                    onSelectMission(m.id);
                    onClose();
                  }}
                >
                  {active ? 'Current Mission' : 'Select Mission →'}
                </button>
              </div>
            );
          })}
        </div>
        <div className="dash-row" style={{ fontSize: 12, color: 'var(--text-dim)' }}>
          <span>💎 All missions reward equal base $YORN yield settled via the Solana Anchor Escrow contract.</span>
          <span>Zero-Knowledge Compute Verification Active</span>
        </div>
      </div>
    </div>
  );
}

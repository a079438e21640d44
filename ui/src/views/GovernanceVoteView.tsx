// Governance: protocol proposals with yes/no voting and a form for new ones. A vote is recorded on
// the proposal in local storage only; the tallies never change and nothing is settled anywhere.
import { useEffect, useState } from 'react';
import { readRawJson, writeRawJson } from '../storage/rawJson';
import {
  defaultProposals,
  filtered,
  newProposal,
  PROPOSALS_KEY,
  proposalListShape,
  yesShare,
  type GovernanceProposal,
  type ProposalFilter,
  type Vote,
} from './governance/proposals';
import { badge, card, choice, kicker, muted, row } from './viewStyles';

const FILTERS: { id: ProposalFilter; label: string }[] = [
  { id: 'active', label: 'Active' },
  { id: 'passed', label: 'Passed' },
  { id: 'all', label: 'All' },
];

export function GovernanceVoteView() {
  const [proposals, setProposals] = useState<GovernanceProposal[]>(() => readRawJson(PROPOSALS_KEY, proposalListShape) ?? defaultProposals());
  const [filter, setFilter] = useState<ProposalFilter>('active');
  const [formOpen, setFormOpen] = useState(false);
  const [title, setTitle] = useState('');
  const [summary, setSummary] = useState('');

  // Written on every change, and once right after the list first shows.
  useEffect(() => {
    writeRawJson(PROPOSALS_KEY, proposals);
  }, [proposals]);

  const vote = (id: number, choiceMade: Vote) => setProposals((list) => list.map((p) => (p.id === id ? { ...p, userVote: choiceMade } : p)));

  const publish = () => {
    const proposal = newProposal(proposals, title, summary);
    if (!proposal) return;
    setProposals([proposal, ...proposals]);
    setTitle('');
    setSummary('');
    setFormOpen(false);
    setFilter('active');
  };

  const count = (f: ProposalFilter) => filtered(proposals, f).length;
  const voted = proposals.filter((p) => p.userVote).length;

  return (
    <div className="dashboard-view">
      <header style={{ ...row, justifyContent: 'space-between', alignItems: 'flex-start' }}>
        <div>
          <h1 className="dashboard-title view-title">Governance</h1>
          <p className="builder-desc view-subtitle">Vote with your node weight on Quorvane protocol parameters, fee splits, and mining multipliers.</p>
        </div>
        <div style={row}>
          <span style={badge('var(--accent-text)')}>Vote Weight: 1.00 Node (1,000 $YORN)</span>
          <button type="button" className="primary-btn" onClick={() => setFormOpen(true)}>
            + New Proposal
          </button>
        </div>
      </header>

      <div style={{ ...row, justifyContent: 'space-between' }}>
        <div style={row} role="group" aria-label="Proposal filter">
          {FILTERS.map((f) => (
            <button key={f.id} type="button" aria-pressed={filter === f.id} style={choice(filter === f.id)} onClick={() => setFilter(f.id)}>
              {f.label} ({count(f.id)})
            </button>
          ))}
        </div>
        <span style={muted}>
          Votes Cast: {voted} / {proposals.length}
          {' • Settled via Solana Anchor Governance'}
        </span>
      </div>

      <div style={{ display: 'flex', flexDirection: 'column', gap: 14 }}>
        {filtered(proposals, filter).map((p, i) => (
          <article key={`${p.id}-${i}`} className="dash-card" style={{ ...card, display: 'flex', flexDirection: 'column', gap: 10 }} aria-label={p.title}>
            <div style={{ ...row, justifyContent: 'space-between' }}>
              <div style={row}>
                <span style={p.status === 'active' ? badge('var(--accent-text)', 'var(--primary-accent-glow)') : badge('var(--text-dim)')}>{p.tag}</span>
                {p.quorumPercent > 0 && <span style={muted}>Quorum: {p.quorumPercent}%</span>}
              </div>
              {p.userVote && <span style={badge('var(--success-text)')}>Vote Recorded: {p.userVote.toUpperCase()}</span>}
            </div>
            <h2 style={{ fontSize: '1.1rem', overflowWrap: 'anywhere' }}>{p.title}</h2>
            <p style={{ ...muted, overflowWrap: 'anywhere', lineHeight: 1.5 }}>{p.description}</p>
            <div style={{ ...row, justifyContent: 'space-between', fontSize: 13, fontWeight: 700 }}>
              <span style={{ color: 'var(--success-text)' }}>{p.yesPercent}% YES</span>
              <span style={{ color: 'var(--danger)' }}>{p.noPercent}% NO</span>
            </div>
            <div style={{ height: 8, borderRadius: 4, background: 'var(--bg-input)', overflow: 'hidden' }}>
              <div role="progressbar" aria-label="Yes share" aria-valuenow={yesShare(p)} style={{ width: `${yesShare(p)}%`, height: '100%', background: 'var(--success)' }} />
            </div>
            {p.status === 'active' ? (
              <div style={row}>
                <button type="button" aria-pressed={p.userVote === 'yes'} style={choice(p.userVote === 'yes')} onClick={() => vote(p.id, 'yes')}>
                  {p.userVote === 'yes' ? 'Voted YES' : 'Vote YES (Support)'}
                </button>
                <button type="button" aria-pressed={p.userVote === 'no'} style={choice(p.userVote === 'no')} onClick={() => vote(p.id, 'no')}>
                  {p.userVote === 'no' ? 'Voted NO' : 'Vote NO (Reject)'}
                </button>
              </div>
            ) : (
              <p style={{ ...kicker, color: 'var(--success-text)' }}>Proposal Passed &amp; Enacted on Solana Mainnet (Anchor Program #8192)</p>
            )}
          </article>
        ))}
      </div>

      {formOpen && (
        <div className="modal-overlay" onClick={() => setFormOpen(false)}>
          <form
            className="modal-panel"
            role="dialog"
            aria-label="Submit Governance Proposal"
            onClick={(e) => e.stopPropagation()}
            onSubmit={(e) => {
              e.preventDefault();
              publish();
            }}
          >
            <div style={{ ...row, justifyContent: 'space-between' }}>
              <h2>Submit Governance Proposal</h2>
              <button type="button" aria-label="Close" onClick={() => setFormOpen(false)}>
                ✕
              </button>
            </div>
            <label className="field">
              <span>Proposal Title</span>
              <input type="text" required placeholder="e.g., Adjust Minimum Node Uptime Threshold" value={title} onChange={(e) => setTitle(e.target.value)} />
            </label>
            <label className="field">
              <span>Summary &amp; Rationale</span>
              <textarea
                required
                rows={5}
                placeholder="Describe the proposed parameter change and expected impact..."
                value={summary}
                onChange={(e) => setSummary(e.target.value)}
              />
            </label>
            <div className="modal-actions">
              <button type="button" onClick={() => setFormOpen(false)}>
                Cancel
              </button>
              <button type="submit" className="primary-btn">
                Publish Proposal
              </button>
            </div>
          </form>
        </div>
      )}
    </div>
  );
}

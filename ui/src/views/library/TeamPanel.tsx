import { useState } from 'react';
import type { LibraryDoc } from '../../knowledge/libraryDocs';
import { RAW_KEYS, readRaw } from '../../storage/rawKeys';
import { ownHubPort, type TeamBrainConfig } from '../../team/config';
import { fetchTeamSnapshot, syncTeamBrain, type SharedTeamDoc } from '../../team/hubClient';

interface Props {
  config: TeamBrainConfig;
  docs: readonly LibraryDoc[];
  onSaveConfig: (config: TeamBrainConfig) => void;
  onNotice: (text: string) => void;
}

const panel: React.CSSProperties = {
  border: '1px solid var(--border-color)',
  borderRadius: 14,
  padding: 18,
  background: 'var(--bg-card)',
  display: 'flex',
  flexDirection: 'column',
  gap: 12,
};

function roleText(config: TeamBrainConfig): string {
  if (config.role === 'hub') {
    return `Hosting Raro Zerov Hub on LAN port ${ownHubPort(config)}. Publish local workspace docs so employees can query them.`;
  }
  if (config.role === 'satellite') {
    return `Connected as Employee Satellite to ${config.hubUrl ?? ''}. Sync shared company docs or publish updates back to the Hub.`;
  }
  return 'You are currently in Solo Mode. Connect to an Office Brain Hub or host one on this PC to share Knowledge across employees.';
}

/** Publishes the workspace's document summaries to the team hub and shows what the hub shares. */
export function TeamPanel({ config, docs, onSaveConfig, onNotice }: Props) {
  const [sharedDocs, setSharedDocs] = useState<SharedTeamDoc[]>([]);
  const [status, setStatus] = useState('');

  const sync = async () => {
    setStatus('Syncing from Raro Zerov Hub...');
    const result = await fetchTeamSnapshot();
    if (result.ok) {
      setSharedDocs(result.docs);
      setStatus(`✓ Synced ${result.docs.length} shared document(s) from "${result.team_name}".`);
    } else {
      setStatus(`✕ ${result.error}`);
    }
  };

  const publish = async () => {
    setStatus('Publishing local workspace docs...');
    const author = readRaw(RAW_KEYS.nodeName) || 'Team Member';
    const updatedAt = new Date().toISOString();
    const payload: SharedTeamDoc[] = docs.map((doc) => ({
      id: doc.id != null ? String(doc.id) : doc.name,
      name: doc.name,
      content: doc.summary || doc.name,
      author,
      updated_at: updatedAt,
    }));
    const result = await syncTeamBrain({ docs: payload });
    setStatus(result.ok ? `✓ Published ${payload.length} doc(s) to Raro Zerov Hub (${result.docs_count} total).` : `✕ ${result.error}`);
  };

  return (
    <section aria-label="Raro Zerov Knowledge" style={panel}>
      <h3 style={{ fontSize: '1.05rem' }}>🏢 Raro Zerov Knowledge ({config.teamName ?? ''})</h3>
      <p style={{ margin: 0, color: 'var(--text-secondary)', fontSize: 13 }}>{roleText(config)}</p>
      <div style={{ display: 'flex', gap: 8, flexWrap: 'wrap' }}>
        {config.role === 'solo' ? (
          <>
            <button
              type="button"
              onClick={() => {
                onSaveConfig({ ...config, role: 'satellite', shareKnowledge: true });
                onNotice('Switched to Satellite mode. Enter your Office Hub URL in Settings or below.');
              }}
            >
              🛰️ Connect to Office Hub
            </button>
            <button
              type="button"
              onClick={() => {
                onSaveConfig({ ...config, role: 'hub', shareKnowledge: true });
                onNotice('Switched to Office Brain Hub mode. Start the Hub in Settings -> Raro Zerov.');
              }}
            >
              🏢 Host Office Hub
            </button>
          </>
        ) : (
          <>
            <button type="button" onClick={() => void sync()}>⬇ Sync from Hub</button>
            <button type="button" className="primary-btn" onClick={() => void publish()}>⬆ Publish Local Docs</button>
          </>
        )}
      </div>
      {status && (
        <div role="status" style={{ fontSize: 13, color: status.startsWith('✕') ? 'var(--danger)' : 'var(--text-secondary)' }}>
          {status}
        </div>
      )}
      {sharedDocs.length > 0 && (
        <div style={{ display: 'grid', gridTemplateColumns: 'repeat(auto-fill, minmax(220px, 1fr))', gap: 10 }}>
          {sharedDocs.map((doc) => (
            <div key={doc.id} data-testid="shared-doc" style={{ border: '1px solid var(--border-color)', borderRadius: 10, padding: 12 }}>
              <div style={{ fontWeight: 600, wordBreak: 'break-word' }}>{doc.name}</div>
              <div style={{ fontSize: 12, color: 'var(--text-dim)' }}>By {doc.author}</div>
            </div>
          ))}
        </div>
      )}
    </section>
  );
}

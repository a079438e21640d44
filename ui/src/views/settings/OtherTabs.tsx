import { useRef, useState } from 'react';
import type { RootSettings } from '../../root/useRootSettings';
import { FAQ, filterGuide, SHORTCUT_TILES } from './guide';
import type { SavedPrefs } from './prefs';
import { SettingRow, Toggle } from './Toggle';

interface PrivacyProps {
  root: RootSettings;
  prefs: SavedPrefs;
  editPrefs: (patch: Partial<SavedPrefs>) => void;
  onPairDevice: () => void;
}

export function PrivacyTab({ root, prefs, editPrefs, onPairDevice }: PrivacyProps) {
  return (
    <div className="settings-tab-body">
      <section className="settings-card">
        <div className="section-row">
          <h3>Encrypted Multi-Device P2P Sync</h3>
          <span className="model-tag">ECDH + AES-256-GCM</span>
        </div>
        <p className="settings-note">
          Pair your Browser Node or mobile companion to sync agents, tasks, notebooks, and local RAG context with zero cloud logs.
        </p>
        <button type="button" onClick={onPairDevice}>Pair New Device / QR Code</button>
      </section>
      <section className="settings-card settings-switch-grid">
        <SettingRow
          title="Ephemeral PIN Verification on Bridge Pair (always on)"
          note="Every Dira Vodivu pairing is confirmed with a six-digit single-use PIN before the ECDH P-256 session keys of the hosted web companion are derived. It cannot be turned off."
        >
          <Toggle label="Ephemeral PIN Verification on Bridge Pair" checked disabled onChange={() => undefined} />
        </SettingRow>
        <SettingRow
          title="Allow Home RAG & Local Files Grounding over Bridge"
          note="Automatically inject relevant excerpts from your local Knowledge Base & VireZoda into encrypted remote Bridge replies."
        >
          <Toggle
            label="Allow Home RAG & Local Files Grounding over Bridge"
            checked={prefs.bridgeAllowRag}
            onChange={(on) => editPrefs({ bridgeAllowRag: on })}
          />
        </SettingRow>
      </section>
      <section className="settings-card" aria-label="Compute Allocation Thresholds">
        <h3>Compute Allocation Thresholds</h3>
        <label className="field">
          <span>
            Max CPU/GPU Load: <strong>{root.maxCpuLimit}%</strong>
          </span>
          <input type="range" min={10} max={100} value={root.maxCpuLimit} onChange={(e) => root.setMaxCpuLimit(Number(e.target.value))} />
        </label>
        <label className="field">
          <span>
            Idle Timeout Before Mining: <strong>{root.idleTimeout} Mins</strong>
          </span>
          <input type="range" min={1} max={60} value={root.idleTimeout} onChange={(e) => root.setIdleTimeout(Number(e.target.value))} />
        </label>
      </section>
    </div>
  );
}

interface RewardsProps {
  root: RootSettings;
  prefs: SavedPrefs;
  editPrefs: (patch: Partial<SavedPrefs>) => void;
}

export function RewardsTab({ root, prefs, editPrefs }: RewardsProps) {
  return (
    <div className="settings-tab-body">
      <section className="settings-card">
        <SettingRow
          title="Auto-Stake Mined $YORN to Escrow"
          note="Automatically transfer weekly $YORN mining rewards into the Solana Anchor Staking Escrow."
        >
          <Toggle label="Auto-Stake Mined $YORN to Escrow" checked={root.autoStakeYorn} onChange={root.setAutoStakeYorn} />
        </SettingRow>
      </section>
      <section className="settings-card">
        <label className="field">
          <span>Cold Storage Settlement Address ($YORN Yield Destination)</span>
          <input type="text" value={prefs.coldVaultAddress} onChange={(e) => editPrefs({ coldVaultAddress: e.target.value })} />
        </label>
        <p className="settings-note">Verified Solana hardware address (Ledger Nano X / MPC vault). All slashing and fee mechanics settle here.</p>
        <p className="settings-note">$YORN is the ecosystem token on Solana Mainnet-Beta · Escrow program YoRN…Esc1</p>
      </section>
    </div>
  );
}

interface StorageProps {
  root: RootSettings;
  onPurgeMemory: () => void;
  onClearChat: () => void;
  onExport: () => void;
  onRestore: (file: File) => void;
}

export function StorageTab({ root, onPurgeMemory, onClearChat, onExport, onRestore }: StorageProps) {
  const input = useRef<HTMLInputElement | null>(null);
  return (
    <div className="settings-tab-body">
      <section className="settings-card">
        <SettingRow
          title="PII Redaction Preference for Indexing"
          note="Kept with your settings backup. Documents are indexed into RAG memory as written; outgoing cloud prompts have their own redaction switch in Integrations → Cloud & API."
        >
          <Toggle label="PII Redaction Preference for Indexing" checked={root.autoRedactPii} onChange={root.setAutoRedactPii} />
        </SettingRow>
      </section>
      <section className="settings-card settings-switch-grid">
        <SettingRow
          title="Purge AI Memory Journal"
          note="Empties the assistant's memory journal (~/.quorvane/quorvane_memory.json). Indexed documents and chats stay."
        >
          <button type="button" onClick={onPurgeMemory}>Purge Memory Journal</button>
        </SettingRow>
        <SettingRow title="Clear Chat Messages" note="Deletes every chat message kept in the local SQLite database.">
          <button type="button" onClick={onClearChat}>Clear Chat Messages</button>
        </SettingRow>
        <SettingRow title="Settings Backup" note="Your settings as a JSON file. Keys, PINs and other secrets are never part of a backup.">
          <div className="field-row">
            <button type="button" onClick={onExport}>Export Backup (JSON)</button>
            <button type="button" onClick={() => input.current?.click()}>Restore Backup (JSON)</button>
            <input
              ref={input}
              type="file"
              accept=".json"
              hidden
              aria-label="Backup file"
              onChange={(e) => {
                const file = e.target.files?.[0];
                if (file) onRestore(file);
                // The same file can be chosen again.
                e.target.value = '';
              }}
            />
          </div>
        </SettingRow>
      </section>
      <p className="settings-note" data-testid="database-location">
        Local database: <code>~/.quorvane/quorvane_local.db</code> (SQLite 3 with WAL journal mode).
      </p>
    </div>
  );
}

export function GuideTab() {
  const [search, setSearch] = useState('');
  const [openFaq, setOpenFaq] = useState<number | null>(null);
  const sections = filterGuide(search);
  return (
    <div className="settings-tab-body">
      <div className="field-row">
        <input
          type="text"
          aria-label="Search guide"
          placeholder="🔍 Search guide (e.g., bridge, tax, agents, rag, rozevazavi, models, shortcuts)..."
          value={search}
          onChange={(e) => setSearch(e.target.value)}
        />
        {search && (
          <button type="button" aria-label="Clear search" onClick={() => setSearch('')}>
            ✕
          </button>
        )}
      </div>
      <p className="settings-note">
        Tip: press <kbd>Ctrl + K</kbd> anywhere to open the command palette.
      </p>
      {sections.map((s) => (
        <section key={s.id} className="settings-card" data-guide-section={s.id} aria-label={s.title}>
          <h3>{s.title}</h3>
          {s.body.map((line) => (
            <p key={line}>{line}</p>
          ))}
          {s.id === 'shortcuts' && (
            <div className="settings-tiles">
              {SHORTCUT_TILES.map(([keys, what]) => (
                <div key={keys} className="settings-tile">
                  <kbd>{keys}</kbd>
                  <span>{what}</span>
                </div>
              ))}
            </div>
          )}
        </section>
      ))}
      <section className="settings-card" aria-label="Frequently Asked Questions">
        <h3>❓ Frequently Asked Questions</h3>
        {FAQ.map(([question, answer], i) => (
          <div key={question} className="settings-faq">
            <button type="button" aria-expanded={openFaq === i} onClick={() => setOpenFaq(openFaq === i ? null : i)}>
              <span>{question}</span>
              <span aria-hidden="true">{openFaq === i ? '▲' : '▼'}</span>
            </button>
            {openFaq === i && <p>{answer}</p>}
          </div>
        ))}
      </section>
    </div>
  );
}

// Veziv Erodu: a table of file records with pinning, preview, share links and shredding. It keeps a
// metadata record per file and never the file itself, and says so when files are added.
import { useEffect, useMemo, useRef, useState, type DragEvent } from 'react';
import { copyText } from '../clipboard';
import { SovereignStorage } from '../storage/sovereignStorage';
import { useTransient } from '../useTransientFlag';
import { downloadFile } from './office/download';
import { useRowWindow } from './useRowWindow';
import {
  allocation,
  CATEGORY_ICONS,
  CATEGORY_TABS,
  copiedLink,
  demoVault,
  exportNote,
  LINK_WINDOWS,
  QUOTAS_GB,
  recordOf,
  shortCid,
  shownLink,
  uploadNotice,
  VAULT_KEY,
  vaultListShape,
  visibleFiles,
  type LinkWindow,
  type VaultCategory,
  type VaultFile,
} from './vault/vault';
import { badge, card, choice, kicker, muted, notice, oneLine, row, tableCell as cell, tableHead } from './viewStyles';

const NOTICE_MS = 3000;

// Rows are of one height, so a large vault renders only the rows in view.
const ROW_HEIGHT = 57;
const TABLE_HEIGHT = 640;
const small = { padding: '3px 8px', fontSize: 12 } as const;

export function SovereignDriveView() {
  const [files, setFiles] = useState<VaultFile[]>(() => SovereignStorage.readChecked(VAULT_KEY, vaultListShape, demoVault()));
  const [category, setCategory] = useState<'all' | VaultCategory>('all');
  const [search, setSearch] = useState('');
  const [message, setMessage] = useTransient<string>(NOTICE_MS);
  const [previewing, setPreviewing] = useState<VaultFile | null>(null);
  const [sharing, setSharing] = useState<VaultFile | null>(null);
  const [linkWindow, setLinkWindow] = useState<LinkWindow>('24h');
  const [mining, setMining] = useState(true);
  const [quota, setQuota] = useState(10);
  const [dragging, setDragging] = useState(false);
  const chooser = useRef<HTMLInputElement | null>(null);

  // The list is written on every change, and once right after it first shows.
  useEffect(() => {
    SovereignStorage.write(VAULT_KEY, files);
  }, [files]);

  const shown = useMemo(() => visibleFiles(files, category, search), [files, category, search]);
  const counts = useMemo(() => {
    const c: Record<string, number> = { all: files.length, documents: 0, invoices: 0, media: 0, keys: 0 };
    for (const f of files) c[f.category]++;
    return c;
  }, [files]);
  const used = allocation(files, quota);
  const rows = useRowWindow(shown.length, ROW_HEIGHT, TABLE_HEIGHT);
  const pinned = files.filter((f) => f.isPinned).length;

  const add = (list: FileList | null) => {
    if (!list || list.length === 0) return;
    const now = new Date();
    const records = Array.from(list, (file, i) => recordOf(file, i, now));
    setFiles((current) => [...records, ...current]);
    setMessage(uploadNotice(records.map((r) => r.name)));
  };

  const togglePin = (file: VaultFile) => {
    setFiles((current) => current.map((f) => (f.id === file.id ? { ...f, isPinned: !f.isPinned } : f)));
    setMessage(file.isPinned ? `Unpinned "${file.name}" from P2P Swarm` : `Pinned "${file.name}" to P2P Swarm`);
  };

  const exportFile = (file: VaultFile) => {
    const note = exportNote(file);
    downloadFile(note.name, note.type, [note.text]);
    setMessage(`Decrypted and exported "${file.name}" to Downloads`);
  };

  const shred = (file: VaultFile) => {
    if (!window.confirm(`Are you sure you want to securely shred "${file.name}"? This performs a 3-pass DoD cryptographic wipe and unpins all P2P shards.`)) return;
    setFiles((current) => current.filter((f) => f.id !== file.id));
    setMessage(`Shredded and permanently purged "${file.name}"`);
  };

  const onDrag = (e: DragEvent<HTMLDivElement>) => {
    if (!e.dataTransfer.types.includes('Files')) return;
    e.preventDefault();
    setDragging(true);
  };

  return (
    <div
      className="dashboard-view"
      style={{ gap: 20, outline: dragging ? '2px dashed var(--primary-accent)' : 'none', outlineOffset: 6, overflow: 'visible' }}
      onDragEnter={onDrag}
      onDragOver={onDrag}
      onDragLeave={(e) => {
        if (!e.currentTarget.contains(e.relatedTarget as Node | null)) setDragging(false);
      }}
      onDrop={(e) => {
        e.preventDefault();
        setDragging(false);
        add(e.dataTransfer.files);
      }}
    >
      <header style={{ ...row, justifyContent: 'space-between' }}>
        <div>
          <h1 className="view-title">Veziv Erodu</h1>
          <p className="view-subtitle">Local &amp; encrypted file storage</p>
        </div>
        <input
          ref={chooser}
          type="file"
          multiple
          hidden
          aria-label="Choose files"
          onChange={(e) => {
            add(e.currentTarget.files);
            e.currentTarget.value = '';
          }}
        />
        <button type="button" className="primary-btn" onClick={() => chooser.current?.click()}>
          ＋ Upload &amp; Encrypt
        </button>
      </header>

      <section style={{ display: 'grid', gridTemplateColumns: 'repeat(auto-fill, minmax(240px, 1fr))', gap: 14 }} aria-label="Vault status">
        <div style={{ ...card, display: 'flex', flexDirection: 'column', gap: 8 }}>
          <span style={kicker}>VAULT ALLOCATION</span>
          <div style={row}>
            <span className="tabular-nums" style={{ fontSize: '1.3rem', fontWeight: 700 }}>
              {used.usedText} MB /
            </span>
            <select aria-label="Vault quota" value={quota} onChange={(e) => setQuota(Number(e.target.value))}>
              {QUOTAS_GB.map((gb) => (
                <option key={gb} value={gb}>
                  {gb} GB
                </option>
              ))}
            </select>
          </div>
          <div style={{ height: 6, borderRadius: 3, background: 'var(--bg-input)', overflow: 'hidden' }}>
            <div aria-label="Vault allocation" role="progressbar" aria-valuenow={Math.round(used.barPercent)} style={{ width: `${used.barPercent}%`, height: '100%', background: 'var(--primary-accent)' }} />
          </div>
          <span style={muted}>
            <span className="tabular-nums">{files.length}</span> active encrypted files • Hardware-Sealed
          </span>
        </div>
        <div style={{ ...card, display: 'flex', flexDirection: 'column', gap: 8 }}>
          <span style={kicker}>P2P SWARM SYNC</span>
          <span style={{ color: 'var(--success-text)', fontWeight: 700 }}>● 240 Nodes Active</span>
          <span className="tabular-nums" style={{ fontSize: '1.3rem', fontWeight: 700 }}>
            {pinned} / {files.length} Pinned
          </span>
          <span style={muted}>Reed-Solomon 8+4 sharded across global Kademlia DHT</span>
        </div>
        <div style={{ ...card, display: 'flex', flexDirection: 'column', gap: 8 }}>
          <span style={kicker}>STORAGE MINING YIELD</span>
          <button
            type="button"
            aria-pressed={mining}
            style={{ alignSelf: 'flex-start', ...choice(mining) }}
            onClick={() => {
              setMining(!mining);
              setMessage(mining ? 'Storage Mining Paused' : 'Storage Mining Enabled: Earning $YORN');
            }}
          >
            {mining ? '● Mining Active' : '○ Inactive'}
          </button>
          <span className="tabular-nums" style={{ fontSize: '1.3rem', fontWeight: 700 }}>+12.40 $YORN</span>
          <span style={muted}>Hosting encrypted shards for scientific researchers</span>
        </div>
      </section>

      <div style={{ ...row, justifyContent: 'space-between' }}>
        <div style={row} role="group" aria-label="Vault categories">
          {CATEGORY_TABS.map((t) => (
            <button key={t.id} type="button" aria-pressed={category === t.id} style={choice(category === t.id)} onClick={() => setCategory(t.id)}>
              {t.label} ({counts[t.id]})
            </button>
          ))}
        </div>
        <input type="search" aria-label="Search vault" placeholder="Search vault or CID..." value={search} onChange={(e) => setSearch(e.target.value)} />
      </div>

      <div style={{ ...card, padding: 0, overflow: 'auto', maxHeight: TABLE_HEIGHT }} onScroll={rows.onScroll}>
        <table aria-label="Vault files" style={{ width: '100%', borderCollapse: 'collapse', fontSize: 13 }}>
          <thead>
            <tr style={{ textAlign: 'left', color: 'var(--text-dim)' }}>
              {['File Name', 'Size', 'Encryption Seal', 'P2P CID Hash', 'Date Stored', 'Actions'].map((h) => (
                <th key={h} style={tableHead}>
                  {h}
                </th>
              ))}
            </tr>
          </thead>
          <tbody>
            {shown.length === 0 ? (
              <tr>
                <td colSpan={6} style={{ ...cell, ...muted, textAlign: 'center', padding: 24 }}>
                  No files found in this category. Click ＋ Upload &amp; Encrypt to add your first confidential document.
                </td>
              </tr>
            ) : (
              <>
                {rows.before > 0 && <tr aria-hidden="true" style={{ height: rows.before }} />}
                {shown.slice(rows.first, rows.last).map((f) => (
                  <tr key={f.id} style={{ height: ROW_HEIGHT }}>
                    <td style={{ ...cell, maxWidth: 320 }}>
                      <div style={{ ...row, flexWrap: 'nowrap' }}>
                        <span aria-hidden="true">{CATEGORY_ICONS[f.category]}</span>
                        <div style={{ minWidth: 0 }}>
                          <button
                            type="button"
                            title={f.name}
                            style={{ ...oneLine, display: 'block', maxWidth: '100%', border: 'none', background: 'transparent', padding: 0, fontWeight: 600, textAlign: 'left' }}
                            onClick={() => setPreviewing(f)}
                          >
                            {f.name}
                          </button>
                          <div style={{ ...muted, ...oneLine, fontSize: 11 }}>{f.mimeType}</div>
                        </div>
                      </div>
                    </td>
                    <td style={cell} className="tabular-nums">
                      {f.sizeFormatted}
                    </td>
                    <td style={cell}>
                      <span style={badge(f.encryptionAlgo === 'MPC-Hardware-Sealed' ? 'var(--accent-purple)' : 'var(--accent-text)')}>{f.encryptionAlgo}</span>
                    </td>
                    <td style={cell}>
                      <button
                        type="button"
                        title="Click to copy full CID"
                        style={{ ...small, fontFamily: 'var(--font-mono)' }}
                        onClick={() => void copyText(f.ipfsCid).then(() => setMessage(`Copied CID for "${f.name}"`))}
                      >
                        {shortCid(f.ipfsCid)}
                      </button>
                    </td>
                    <td style={{ ...cell, ...muted }}>{f.uploadedAt}</td>
                    <td style={cell}>
                      <div style={{ ...row, gap: 4, flexWrap: 'nowrap' }}>
                        <button
                          type="button"
                          style={{ ...small, ...choice(f.isPinned) }}
                          title={f.isPinned ? 'Pinned to P2P network (Click to unpin)' : 'Unpinned (Click to pin)'}
                          onClick={() => togglePin(f)}
                        >
                          {f.isPinned ? 'Pinned' : 'Pin'}
                        </button>
                        <button type="button" style={small} title="Preview encrypted document" onClick={() => setPreviewing(f)}>
                          View
                        </button>
                        <button type="button" style={small} title="Decrypt and download to local disk" onClick={() => exportFile(f)}>
                          Decrypt
                        </button>
                        <button type="button" style={small} title="Generate zero-knowledge share link" onClick={() => setSharing(f)}>
                          Share
                        </button>
                        <button type="button" style={{ ...small, color: 'var(--danger)' }} title="Cryptographically shred and purge file" onClick={() => shred(f)}>
                          Shred
                        </button>
                      </div>
                    </td>
                  </tr>
                ))}
                {rows.after > 0 && <tr aria-hidden="true" style={{ height: rows.after }} />}
              </>
            )}
          </tbody>
        </table>
      </div>

      {previewing && (
        <div className="modal-overlay" onClick={() => setPreviewing(null)}>
          <div className="modal-panel" role="dialog" aria-label="Decrypted Local Preview" onClick={(e) => e.stopPropagation()}>
            <div style={{ ...row, justifyContent: 'space-between' }}>
              <h2>Decrypted Local Preview</h2>
              <button type="button" aria-label="Close" onClick={() => setPreviewing(null)}>
                ✕
              </button>
            </div>
            <strong style={{ overflowWrap: 'anywhere' }}>{previewing.name}</strong>
            <dl style={{ display: 'grid', gridTemplateColumns: 'auto 1fr', gap: '6px 14px', margin: 0, fontSize: 13 }}>
              <dt style={muted}>Size</dt>
              <dd style={{ margin: 0 }}>{previewing.sizeFormatted}</dd>
              <dt style={muted}>Cipher</dt>
              <dd style={{ margin: 0 }}>{previewing.encryptionAlgo}</dd>
              <dt style={muted}>P2P Status</dt>
              <dd style={{ margin: 0 }}>{previewing.isPinned ? '📌 Swarm Pinned' : '○ Local Only'}</dd>
            </dl>
            <span style={kicker}>Content Extraction</span>
            <p aria-label="Content Extraction" style={{ whiteSpace: 'pre-wrap', overflowWrap: 'anywhere', lineHeight: 1.5 }}>
              {previewing.contentPreview}
            </p>
            <div className="modal-actions">
              <button type="button" className="primary-btn" onClick={() => exportFile(previewing)}>
                ⬇️ Decrypt &amp; Download File
              </button>
            </div>
          </div>
        </div>
      )}

      {sharing && (
        <div className="modal-overlay" onClick={() => setSharing(null)}>
          <div className="modal-panel" role="dialog" aria-label="Zero-Knowledge P2P Link" onClick={(e) => e.stopPropagation()}>
            <div style={{ ...row, justifyContent: 'space-between' }}>
              <h2>Zero-Knowledge P2P Link</h2>
              <button type="button" aria-label="Close" onClick={() => setSharing(null)}>
                ✕
              </button>
            </div>
            <p style={{ overflowWrap: 'anywhere' }}>Share &quot;{sharing.name}&quot;</p>
            <label className="field">
              <span>Link Expiration Window</span>
              <select value={linkWindow} onChange={(e) => setLinkWindow(e.target.value as LinkWindow)}>
                {LINK_WINDOWS.map((w) => (
                  <option key={w.value} value={w.value}>
                    {w.label}
                  </option>
                ))}
              </select>
            </label>
            <code aria-label="Share link" style={{ overflowWrap: 'anywhere', fontSize: 12 }}>
              {shownLink(sharing, linkWindow)}
            </code>
            <div className="modal-actions">
              <button
                type="button"
                className="primary-btn"
                onClick={() => {
                  void copyText(copiedLink(sharing, linkWindow));
                  setSharing(null);
                  setMessage('Copied encrypted zero-knowledge share link!');
                }}
              >
                Copy Link
              </button>
            </div>
          </div>
        </div>
      )}

      {message && (
        <div role="status" style={notice}>
          {message}
        </div>
      )}
    </div>
  );
}

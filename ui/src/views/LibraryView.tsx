import { startTransition, useCallback, useEffect, useMemo, useRef, useState, type CSSProperties } from 'react';
import { errorText } from '../bridge/invoke';
import { DEFAULT_RAG_WORKSPACES } from '../bridge/defaults';
import type { RagSearchHit, RagWorkspace } from '../bridge/records';
import { createRagWorkspace, listRagWorkspaces, queryRagWorkspace } from '../bridge/services';
import { RAG_UPDATED_EVENT } from '../knowledge/ingest';
import type { LibraryDoc } from '../knowledge/libraryDocs';
import { RAW_KEYS, readRaw, writeRaw } from '../storage/rawKeys';
import { readTeamBrainConfig, saveTeamBrainConfig, TEAM_BRAIN_CHANGED_EVENT, type TeamBrainConfig } from '../team/config';
import { useTransient } from '../useTransientFlag';
import { fetchWorkspaceDocs, libraryCommand, mergeDocs, removeDoc, UPLOAD_ACCEPT, uploadFile } from './library/documents';
import { formatDate, formatSize } from './library/format';
import { buildStars, CODE_EXTENSIONS, starVisible, type CategoryFilter } from './library/galaxy';
import { GalaxyCanvas } from './library/GalaxyCanvas';
import { TeamPanel } from './library/TeamPanel';
import './library/library.css';

interface Props {
  onAskInChat?: (text: string) => void;
}

type KnowledgeMode = 'local' | 'team';

const FILTERS: CategoryFilter[] = ['all', 'code', 'pdf', 'doc', 'data'];
// A long list is drawn in two steps: the first entries at once, the rest as interruptible work, so
// a library of a thousand documents appears without holding up the page.
const FIRST_ENTRIES = 100;

const card: CSSProperties = {
  border: '1px solid var(--border-color)',
  borderRadius: 14,
  padding: 16,
  background: 'var(--bg-card)',
};
const row: CSSProperties = { display: 'flex', gap: 8, alignItems: 'center', flexWrap: 'wrap' };
const dim: CSSProperties = { color: 'var(--text-dim)', fontSize: 12 };

function modeFor(config: TeamBrainConfig): KnowledgeMode {
  return config.role !== 'solo' && config.shareKnowledge ? 'team' : 'local';
}

function docIcon(name: string): string {
  const lower = name.toLowerCase();
  if (lower.endsWith('.pdf')) return '📕';
  if (CODE_EXTENSIONS.some((ext) => lower.endsWith(ext))) return '💻';
  return '📄';
}

function docPasses(doc: LibraryDoc, filter: string): boolean {
  const needle = filter.toLowerCase();
  return !needle || doc.name.toLowerCase().includes(needle) || (doc.summary ?? '').toLowerCase().includes(needle);
}

/** The knowledge library: workspaces, uploads, folder indexing, search, the document list and the galaxy. */
export function LibraryView({ onAskInChat }: Props) {
  const [docs, setDocs] = useState<LibraryDoc[]>([]);
  const [loading, setLoading] = useState(true);
  const [uploading, setUploading] = useState(false);
  const [dragOver, setDragOver] = useState(false);
  const [filterText, setFilterText] = useState('');
  const [mode, setMode] = useState<'galaxy' | 'list'>('galaxy');
  const [notice, setNotice] = useTransient<string>(4000);
  const [selected, setSelected] = useState<number | null>(null);
  const [category, setCategory] = useState<CategoryFilter>('all');
  const [orbit, setOrbit] = useState(true);
  const [resetToken, setResetToken] = useState(0);
  const [workspaces, setWorkspaces] = useState<RagWorkspace[]>(DEFAULT_RAG_WORKSPACES);
  const [activeWorkspace, setActiveWorkspace] = useState(() => readRaw(RAW_KEYS.activeRagWorkspace) || 'default');
  const [newWorkspace, setNewWorkspace] = useState('');
  const [query, setQuery] = useState('');
  const [hits, setHits] = useState<RagSearchHit[]>([]);
  const [searching, setSearching] = useState(false);
  const [folder, setFolder] = useState('');
  const [indexing, setIndexing] = useState(false);
  const [team, setTeam] = useState<TeamBrainConfig>(readTeamBrainConfig);
  const [knowledgeMode, setKnowledgeMode] = useState<KnowledgeMode>(() => modeFor(readTeamBrainConfig()));
  const fileInput = useRef<HTMLInputElement>(null);
  // Answers of an earlier workspace must not land in the list of the current one.
  const loadSeq = useRef(0);

  const load = useCallback(async (workspaceId: string) => {
    const seq = ++loadSeq.current;
    setLoading(true);
    try {
      const listed = await listRagWorkspaces();
      if (seq === loadSeq.current && Array.isArray(listed) && listed.length) setWorkspaces(listed);
      const merged = await fetchWorkspaceDocs(workspaceId);
      if (seq === loadSeq.current) setDocs(merged);
    } catch (error) {
      console.error('Failed to load indexed documents:', error);
    } finally {
      if (seq === loadSeq.current) setLoading(false);
    }
  }, []);

  const activeRef = useRef(activeWorkspace);
  activeRef.current = activeWorkspace;

  useEffect(() => {
    void load(activeRef.current);
    const onRag = () => void load(activeRef.current);
    const onTeam = (event: Event) => {
      const detail = (event as CustomEvent<unknown>).detail;
      setTeam(detail && typeof detail === 'object' ? (detail as TeamBrainConfig) : readTeamBrainConfig());
    };
    window.addEventListener(RAG_UPDATED_EVENT, onRag);
    window.addEventListener(TEAM_BRAIN_CHANGED_EVENT, onTeam);
    return () => {
      window.removeEventListener(RAG_UPDATED_EVENT, onRag);
      window.removeEventListener(TEAM_BRAIN_CHANGED_EVENT, onTeam);
    };
  }, [load]);

  const switchWorkspace = (id: string) => {
    writeRaw(RAW_KEYS.activeRagWorkspace, id);
    setActiveWorkspace(id);
    setHits([]);
    void load(id);
  };

  const activeInfo = workspaces.find((w) => w.id === activeWorkspace);

  const stars = useMemo(() => buildStars(docs), [docs]);
  const visible = useMemo(() => {
    const set = new Set<number>();
    stars.forEach((star, i) => {
      if (starVisible(star, category, filterText)) set.add(i);
    });
    return set;
  }, [stars, category, filterText]);
  const selectedIndex = selected !== null && selected < stars.length ? selected : stars.length ? 0 : null;
  const selectedStar = selectedIndex !== null ? stars[selectedIndex] : null;
  useEffect(() => setSelected(null), [stars]);

  const shownDocs = useMemo(() => docs.filter((doc) => docPasses(doc, filterText)), [docs, filterText]);
  const [drawnCount, setDrawnCount] = useState(FIRST_ENTRIES);
  const [drawnFor, setDrawnFor] = useState(shownDocs);
  if (drawnFor !== shownDocs) {
    setDrawnFor(shownDocs);
    setDrawnCount(FIRST_ENTRIES);
  }
  useEffect(() => {
    if (drawnCount >= shownDocs.length) return;
    const timer = setTimeout(() => startTransition(() => setDrawnCount(shownDocs.length)), 0);
    return () => clearTimeout(timer);
  }, [drawnCount, shownDocs]);
  const footprint = useMemo(() => docs.reduce((sum, doc) => sum + (doc.size_bytes || 0), 0), [docs]);

  const uploadFiles = async (files: File[]) => {
    if (!files.length) return;
    setUploading(true);
    try {
      const added: LibraryDoc[] = [];
      let reachedStore = false;
      for (const file of files) {
        const result = await uploadFile(file, activeWorkspace);
        if (result.stored) reachedStore = true;
        else added.push(result.doc);
      }
      if (reachedStore) await load(activeWorkspace);
      if (added.length) setDocs((current) => mergeDocs(added, current));
      setNotice(`Successfully indexed ${files.length} ${files.length > 1 ? 'documents' : 'document'} into local vector memory!`);
    } catch (error) {
      console.error('Error ingesting documents:', error);
      setNotice('Error indexing document into local database.');
    } finally {
      setUploading(false);
      if (fileInput.current) fileInput.current.value = '';
    }
  };

  const deleteDoc = async (doc: LibraryDoc) => {
    if (!window.confirm(`Remove "${doc.name}" from local AI memory?`)) return;
    const result = await removeDoc(doc);
    if (!result.ok) {
      setNotice(`Could not remove "${doc.name}": ${result.error}`);
      return;
    }
    setDocs((current) => current.filter((d) => d !== doc));
    if (selectedStar?.docId === doc.id) setSelected(null);
    setNotice(`Removed "${doc.name}" from memory.`);
  };

  const createWorkspace = async () => {
    const name = newWorkspace.trim();
    if (!name) return;
    const created = await createRagWorkspace(name, 'Isolated local vector workspace');
    setWorkspaces((current) => [...current, created]);
    setNewWorkspace('');
    switchWorkspace(created.id);
    setNotice(`Created isolated RAG workspace "${created.name}"`);
  };

  const search = async () => {
    const text = query.trim();
    if (!text) return;
    setSearching(true);
    try {
      setHits(await queryRagWorkspace(activeWorkspace, text, 4));
    } finally {
      setSearching(false);
    }
  };

  const indexFolder = async () => {
    const path = folder.trim();
    if (!path) return;
    setIndexing(true);
    try {
      const count = await libraryCommand<number>('index_directory_with_gitignore_cmd', { workspaceId: activeWorkspace, dirPath: path });
      await load(activeWorkspace);
      setNotice(`Indexed ${count} source/doc files from "${path}" (respecting .gitignore)!`);
      setFolder('');
    } catch (error) {
      setNotice(`Folder indexing note: ${errorText(error)}`);
    } finally {
      setIndexing(false);
    }
  };

  const askAbout = (name: string, summary: string) => {
    const text = `Can you analyze the document "${name}" and summarize its core architecture and relevance to our sovereign AI node? Summary on file: "${summary}"`;
    if (onAskInChat) onAskInChat(text);
    else setNotice(`Query ready: Switch to Chat to analyze "${name}"!`);
  };

  const saveTeam = (config: TeamBrainConfig) => {
    saveTeamBrainConfig(config);
    setTeam(config);
  };

  return (
    <div className="dashboard-view" style={{ gap: 20 }}>
      <header style={{ ...row, justifyContent: 'space-between' }}>
        <div>
          <div style={row}>
            <h1 className="view-title">Knowledge</h1>
            {team.role === 'hub' && <span className="local-badge">🏢 Raro Zerov Hub</span>}
            {team.role === 'satellite' && <span className="local-badge">🛰️ Raro Zerov Sync Active</span>}
          </div>
          <p className="view-subtitle" style={{ margin: '6px 0 0' }}>
            Local document memory and semantic search. Files are indexed on your device with zero cloud upload.
          </p>
        </div>
        <div style={row}>
          <div role="group" aria-label="Knowledge mode" style={{ display: 'flex', gap: 4 }}>
            <button type="button" aria-pressed={knowledgeMode === 'local'} onClick={() => setKnowledgeMode('local')}>Local Vector</button>
            <button type="button" aria-pressed={knowledgeMode === 'team'} onClick={() => setKnowledgeMode('team')}>🏢 Raro Zerov</button>
          </div>
          <button type="button" className="primary-btn" disabled={uploading} onClick={() => fileInput.current?.click()}>
            {uploading ? 'Indexing...' : 'Add Files'}
          </button>
          <button type="button" aria-pressed={mode === 'galaxy'} onClick={() => setMode('galaxy')}>3D Galaxy</button>
          <button type="button" aria-pressed={mode === 'list'} onClick={() => setMode('list')}>List View</button>
          <button type="button" onClick={() => void load(activeWorkspace)}>Refresh</button>
        </div>
      </header>
      <input
        ref={fileInput}
        type="file"
        multiple
        accept={UPLOAD_ACCEPT}
        data-testid="library-file-input"
        style={{ display: 'none' }}
        onChange={(e) => void uploadFiles(Array.from(e.target.files ?? []))}
      />

      <div role="status" className="library-notice-slot">
        {notice && <div className="library-notice">{notice}</div>}
      </div>

      {knowledgeMode === 'team' && <TeamPanel config={team} docs={docs} onSaveConfig={saveTeam} onNotice={setNotice} />}

      <section aria-label="Workspaces" style={{ ...card, display: 'flex', flexDirection: 'column', gap: 12 }}>
        <div style={row}>
          <span style={{ fontWeight: 600 }}>Workspace:</span>
          {workspaces.map((w) => (
            <button
              key={w.id}
              type="button"
              title={w.description}
              aria-pressed={w.id === activeWorkspace}
              className={w.id === activeWorkspace ? 'primary-btn' : undefined}
              onClick={() => switchWorkspace(w.id)}
            >
              {w.name} ({w.id === activeWorkspace ? docs.length : w.doc_count})
            </button>
          ))}
          <form
            style={row}
            onSubmit={(e) => {
              e.preventDefault();
              void createWorkspace();
            }}
          >
            <input type="text" placeholder="New workspace name..." value={newWorkspace} onChange={(e) => setNewWorkspace(e.target.value)} />
            <button type="submit">+ Workspace</button>
          </form>
        </div>
        <form
          style={row}
          onSubmit={(e) => {
            e.preventDefault();
            void search();
          }}
        >
          <input
            type="text"
            style={{ flex: 1, minWidth: 240 }}
            placeholder={`Search "${activeInfo?.name || activeWorkspace}"...`}
            value={query}
            onChange={(e) => setQuery(e.target.value)}
          />
          <button type="submit" disabled={searching}>{searching ? 'Searching...' : 'Search'}</button>
        </form>
        {hits.length > 0 && (
          <ul aria-label="Search results" style={{ listStyle: 'none', margin: 0, padding: 0, display: 'flex', flexDirection: 'column', gap: 8 }}>
            {hits.map((hit) => (
              <li key={`${hit.chunk_id}-${hit.doc_id}`} style={{ borderLeft: '3px solid var(--primary-accent)', paddingLeft: 10 }}>
                <div style={{ fontWeight: 600 }}>
                  {hit.doc_name} (Chunk #{hit.chunk_index + 1}) <span style={dim}>Match: {(hit.score * 100).toFixed(1)}%</span>
                </div>
                <div style={{ fontSize: 13, whiteSpace: 'pre-wrap', color: 'var(--text-secondary)' }}>{hit.content}</div>
              </li>
            ))}
          </ul>
        )}
        <form
          style={row}
          onSubmit={(e) => {
            e.preventDefault();
            void indexFolder();
          }}
        >
          <input
            type="text"
            style={{ flex: 1, minWidth: 240 }}
            placeholder="Folder or Repo path (respects .gitignore)..."
            value={folder}
            onChange={(e) => setFolder(e.target.value)}
          />
          <button type="submit" disabled={indexing}>{indexing ? 'Indexing...' : 'Index Folder'}</button>
        </form>
      </section>

      <div className="card-grid" style={{ gridTemplateColumns: 'repeat(auto-fill, minmax(220px, 1fr))' }}>
        <div style={card}>
          <div style={dim}>INDEXED DOCUMENTS</div>
          <div data-testid="stat-docs" style={{ fontSize: 24, fontWeight: 700 }}>{docs.length}</div>
          <div style={dim}>Persisted in SQLite Vector DB</div>
        </div>
        <div style={card}>
          <div style={dim}>MEMORY FOOTPRINT</div>
          <div data-testid="stat-footprint" style={{ fontSize: 24, fontWeight: 700 }}>{formatSize(footprint)}</div>
          <div style={dim}>Raw document payload</div>
        </div>
        <div style={card}>
          <div style={dim}>3D GALAXY CONSTELLATION</div>
          <div data-testid="stat-stars" style={{ fontSize: 24, fontWeight: 700 }}>{stars.length} Stars</div>
          <div style={dim}>Neural synaptic vector map</div>
        </div>
      </div>

      <div
        role="button"
        tabIndex={0}
        aria-label="Upload files"
        style={{
          ...card,
          textAlign: 'center',
          cursor: 'pointer',
          borderStyle: 'dashed',
          borderColor: dragOver ? 'var(--primary-accent)' : 'var(--border-color)',
        }}
        onClick={() => fileInput.current?.click()}
        onKeyDown={(e) => {
          if (e.key === 'Enter' || e.key === ' ') fileInput.current?.click();
        }}
        onDragOver={(e) => {
          e.preventDefault();
          setDragOver(true);
        }}
        onDragLeave={() => setDragOver(false)}
        onDrop={(e) => {
          e.preventDefault();
          setDragOver(false);
          void uploadFiles(Array.from(e.dataTransfer.files));
        }}
      >
        <div style={{ fontWeight: 600 }}>
          {uploading ? 'Indexing your files...' : dragOver ? 'Drop files to add' : 'Click to Upload or Drag & Drop Files'}
        </div>
        <div style={dim}>Supports PDF, TXT, CSV, Markdown, JSON, and code files. Stored locally on your device.</div>
      </div>

      {mode === 'galaxy' && (
        <section aria-label="Galaxy" style={{ display: 'flex', flexDirection: 'column', gap: 10 }}>
          <div style={{ ...row, justifyContent: 'space-between' }}>
            <div style={row}>
              <span style={dim}>FILTER:</span>
              {FILTERS.map((f) => (
                <button key={f} type="button" aria-pressed={category === f} onClick={() => setCategory(f)}>
                  {f}
                </button>
              ))}
            </div>
            <div style={row}>
              <span style={dim}>🖱️ Drag to Orbit 360°</span>
              <span style={dim}>📜 Scroll to Zoom</span>
              <span style={dim}>✨ Click star to inspect</span>
              <button type="button" onClick={() => setOrbit((o) => !o)}>{orbit ? 'Orbit: ON' : 'Orbit: PAUSED'}</button>
              <button type="button" onClick={() => setResetToken((t) => t + 1)}>Reset View</button>
            </div>
          </div>
          <GalaxyCanvas stars={stars} visible={visible} selected={selectedIndex} orbit={orbit} resetToken={resetToken} onSelect={setSelected} />
          {selectedStar && (
            <div aria-label="Star details" style={{ ...card, display: 'flex', flexDirection: 'column', gap: 6 }}>
              <div style={{ fontWeight: 700, color: selectedStar.color }}>{selectedStar.name}</div>
              <div style={dim}>
                {selectedStar.category} • {formatSize(selectedStar.sizeBytes)}
              </div>
              <div style={{ fontSize: 13 }}>{selectedStar.summary}</div>
              <div style={dim}>Origin: {selectedStar.dateStr}</div>
              <div style={dim}>Synaptic Links: {selectedStar.connections.length} neural filaments</div>
              <div style={dim}>Local Vector Store</div>
              <div style={row}>
                <button type="button" className="primary-btn" onClick={() => askAbout(selectedStar.name, selectedStar.summary)}>
                  Ask in AI Chat
                </button>
                {selectedStar.docId !== undefined && (
                  <button
                    type="button"
                    onClick={() => {
                      const doc = docs.find((d) => d.id === selectedStar.docId);
                      if (doc) void deleteDoc(doc);
                    }}
                  >
                    Delete
                  </button>
                )}
              </div>
            </div>
          )}
        </section>
      )}

      <section aria-label="Indexed Documents" style={{ ...card, display: 'flex', flexDirection: 'column', gap: 10 }}>
        <div style={{ ...row, justifyContent: 'space-between' }}>
          <h3 style={{ fontSize: '1rem' }}>Indexed Documents ({shownDocs.length})</h3>
          <input type="text" placeholder="Search knowledge..." value={filterText} onChange={(e) => setFilterText(e.target.value)} />
        </div>
        {loading ? (
          <div style={dim}>Loading knowledge base...</div>
        ) : shownDocs.length === 0 ? (
          <div className="empty-note">
            {filterText
              ? `No documents match "${filterText}"`
              : 'No custom documents uploaded yet. Upload documents above or explore the 3D Galaxy constellation.'}
          </div>
        ) : (
          <ul className="library-docs">
            {shownDocs.slice(0, drawnCount).map((doc) => (
              <li key={`${doc.id}-${doc.name}`} data-testid="library-doc" className="library-doc">
                <span aria-hidden="true">{docIcon(doc.name)}</span>
                <div className="library-doc-main">
                  <div className="library-doc-name">
                    {doc.name} <span className="library-dim">{formatSize(doc.size_bytes)}</span>
                  </div>
                  <div className="library-doc-summary">{doc.summary || 'Indexed in local vector database.'}</div>
                  <div className="library-dim">
                    Indexed: {formatDate(doc.created_at)} · <span className="library-active">RAG Active</span>
                  </div>
                </div>
                <button
                  type="button"
                  onClick={() => onAskInChat?.(`Can you summarize the document "${doc.name}" from our local knowledge base?`)}
                >
                  Query
                </button>
                <button type="button" title="Remove document from AI memory" aria-label={`Remove ${doc.name}`} onClick={() => void deleteDoc(doc)}>
                  🗑️
                </button>
              </li>
            ))}
          </ul>
        )}
      </section>
    </div>
  );
}

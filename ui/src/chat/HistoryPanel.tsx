import { useState } from 'react';
import { InlineRename } from '../nav/InlineRename';
import { filterThreads } from './threads';
import type { UiThread } from './types';

interface Props {
  threads: UiThread[];
  activeThreadId: string;
  onCreate: () => void;
  onSelect: (id: string) => void;
  onRename: (id: string, title: string) => void;
  onDelete: (id: string) => void;
}

export function HistoryPanel({ threads, activeThreadId, onCreate, onSelect, onRename, onDelete }: Props) {
  const [search, setSearch] = useState('');
  const [editingId, setEditingId] = useState<string | null>(null);
  const shown = filterThreads(threads, search);
  return (
    <aside className="history-panel" aria-label="Chat history">
      <button type="button" className="history-new-btn" onClick={onCreate}>
        <span>＋</span>
        <span>Add a New Chat</span>
      </button>
      <input type="search" placeholder="Search history..." value={search} onChange={(e) => setSearch(e.target.value)} />
      <div className="history-heading">Past Conversations ({shown.length})</div>
      <div className="history-list">
        {shown.map((thread) => (
          <div
            key={thread.id}
            className={`history-row${thread.id === activeThreadId ? ' active' : ''}`}
            onClick={() => editingId !== thread.id && onSelect(thread.id)}
          >
            <div className="row-text">
              {editingId === thread.id ? (
                <InlineRename
                  initial={thread.title || 'New Chat'}
                  onCommit={(title) => {
                    setEditingId(null);
                    onRename(thread.id, title);
                  }}
                  onCancel={() => setEditingId(null)}
                />
              ) : (
                <>
                  <div className="row-title">{thread.title || 'New Chat'}</div>
                  <div className="row-time">{thread.createdAt || 'Recent'}</div>
                </>
              )}
            </div>
            {editingId !== thread.id && (
              <div className="row-actions" onClick={(e) => e.stopPropagation()}>
                <button type="button" title="Rename Thread" onClick={() => setEditingId(thread.id)}>Rename</button>
                <button type="button" title="Delete Thread" aria-label="Delete Thread" onClick={() => onDelete(thread.id)}>✕</button>
              </div>
            )}
          </div>
        ))}
      </div>
    </aside>
  );
}

// A search over every chat thread the root holds; choosing one resumes it in the chat.
import { useMemo, useState } from 'react';
import type { UiThread } from '../chat/types';
import { isBranch, lastMessage, matchingThreads, messageCount, QUICK_FILTERS, shownTitle } from './apps/searchChats';
import { card, muted, oneLine, row } from './viewStyles';

export interface SearchChatsViewProps {
  threads?: UiThread[];
  activeThreadId?: string;
  setActiveThreadId?: (id: string) => void;
  setSidebarTab?: (tab: string) => void;
}

export function SearchChatsView({ threads = [], activeThreadId = '', setActiveThreadId, setSidebarTab }: SearchChatsViewProps) {
  const [search, setSearch] = useState('');
  const listed = useMemo(() => matchingThreads(threads, search), [threads, search]);
  const query = search.trim();

  return (
    <div className="dashboard-view">
      <header>
        <h1 className="dashboard-title view-title">Search Conversations</h1>
        <p className="builder-desc view-subtitle">
          Query through all past conversation sessions and AI traces stored in your private local SQLite database.
        </p>
      </header>

      <section className="dash-card" style={{ ...card, display: 'flex', flexDirection: 'column', gap: 10 }}>
        <div style={{ ...row, flexWrap: 'nowrap' }}>
          <input
            type="search"
            aria-label="Search conversations"
            placeholder="Search keywords, topics, or code snippets..."
            value={search}
            style={{ flex: 1, minWidth: 0 }}
            onChange={(e) => setSearch(e.target.value)}
          />
          {search && (
            <button type="button" aria-label="Clear search" onClick={() => setSearch('')}>
              ✕
            </button>
          )}
        </div>
        <div style={row}>
          <span style={muted}>Quick Filters:</span>
          {QUICK_FILTERS.map((word) => (
            <button key={word} type="button" onClick={() => setSearch(word)}>
              {word}
            </button>
          ))}
        </div>
      </section>

      <div style={{ ...row, justifyContent: 'space-between' }}>
        <h2 style={{ fontSize: '1.05rem' }}>
          {query ? `Matches for "${search}" (${listed.length})` : `All Conversation Threads (${threads.length})`}
        </h2>
        <span style={muted}>Click to resume session</span>
      </div>

      {listed.length === 0 ? (
        <p style={{ ...muted, textAlign: 'center', padding: 24 }}>
          {`No conversation threads found matching "${search}". Try a different keyword or topic.`}
        </p>
      ) : (
        <ul className="agent-cards" style={{ listStyle: 'none', padding: 0, margin: 0, display: 'flex', flexDirection: 'column', gap: 8 }}>
          {listed.map((t) => {
            const branch = isBranch(t);
            const active = t.id === activeThreadId;
            return (
              <li key={t.id} style={{ marginLeft: branch ? 24 : 0 }}>
                <button
                  type="button"
                  className="agent-card"
                  aria-current={active}
                  onClick={() => {
                    setActiveThreadId?.(t.id);
                    setSidebarTab?.('chat');
                  }}
                  style={{
                    ...card,
                    // Longhands only: a shorthand holding var() would swallow the branch's left border.
                    border: undefined,
                    borderStyle: 'solid',
                    borderWidth: branch ? '1px 1px 1px 3px' : 1,
                    borderColor: active ? 'var(--primary-accent)' : 'var(--border-light)',
                    borderLeftColor: branch ? '#7c3aed' : undefined,
                    width: '100%',
                    textAlign: 'left',
                    display: 'flex',
                    gap: 12,
                    alignItems: 'center',
                    background: active ? 'var(--primary-accent-glow)' : 'var(--bg-card)',
                    cursor: 'pointer',
                  }}
                >
                  <span aria-hidden="true">{branch ? '├─ 🌿' : '💬'}</span>
                  <span style={{ flex: 1, minWidth: 0, display: 'flex', flexDirection: 'column', gap: 4 }}>
                    <span style={{ ...row, gap: 6 }}>
                      <strong style={{ overflowWrap: 'anywhere' }}>{shownTitle(t.title)}</strong>
                      {branch && <span style={{ fontSize: 10, fontWeight: 800, color: 'var(--accent-text)' }}>BRANCH</span>}
                      {active && <span style={{ fontSize: 10, fontWeight: 800, color: 'var(--accent-text)' }}>ACTIVE</span>}
                    </span>
                    <span style={{ ...muted, ...oneLine }}>{lastMessage(t)}</span>
                  </span>
                  <span style={{ ...muted, textAlign: 'right', flexShrink: 0 }}>
                    <span style={{ display: 'block' }}>{t.createdAt}</span>
                    <span className="tabular-nums">{messageCount(t.messages.length)}</span>
                  </span>
                </button>
              </li>
            );
          })}
        </ul>
      )}
    </div>
  );
}

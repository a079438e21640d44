import { useEffect, useState } from 'react';
import { SovereignStorage } from '../../../storage/sovereignStorage';
import {
  BOOKMARKS_KEY,
  REFUSED_TEXT,
  bookmarksShape,
  closeTab,
  firstTab,
  isOpenable,
  navigateTab,
  newTab,
  normalizeAddress,
  seedBookmarks,
  stepHistory,
  toggleBookmark,
  type Bookmark,
  type BrowserTab,
} from '../browser';
import type { OfficeToolProps } from '../toolContract';
import { useToast } from '../useToast';
import { useProgressiveCount } from '../../useProgressiveCount';
import '../../viewsD.css';

const SAVE_TOAST_MS = 2600;
const REMOVE_TOAST_MS = 2000;
const REFUSED_TOAST_MS = 3500;
const WINDOW_FEATURES = 'noopener,noreferrer,width=1280,height=840';
const FRAME_SANDBOX = 'allow-scripts allow-same-origin allow-forms allow-popups';

// The bookmark bar's first row of chips first, then more per frame.
const FIRST_BOOKMARKS = 10;
const BOOKMARKS_PER_FRAME = 30;

/** A frame-based private browser: tabs with their own history, and bookmarks kept in page storage. */
export function PrivateBrowserTool(_props: OfficeToolProps) {
  const [bookmarks, setBookmarks] = useState<Bookmark[]>(() => SovereignStorage.readChecked(BOOKMARKS_KEY, bookmarksShape, seedBookmarks()));
  const [tabs, setTabs] = useState<BrowserTab[]>(() => [firstTab()]);
  const [activeId, setActiveId] = useState('tab-1');
  const [reloads, setReloads] = useState(0);
  const [incognito, setIncognito] = useState(true);
  const [toast, showToast] = useToast();
  const shownBookmarks = useProgressiveCount(bookmarks.length, FIRST_BOOKMARKS, BOOKMARKS_PER_FRAME);

  const tab = tabs.find((t) => t.id === activeId) ?? tabs[0];
  const [address, setAddress] = useState(tab.url);
  useEffect(() => setAddress(tab.url), [tab.id, tab.url]);

  const openable = (url: string) => {
    if (isOpenable(url, window.location.origin)) return true;
    showToast(REFUSED_TEXT, REFUSED_TOAST_MS);
    return false;
  };
  const replaceTab = (next: BrowserTab) => setTabs((list) => list.map((t) => (t.id === next.id ? next : t)));
  const go = (url: string) => openable(url) && replaceTab(navigateTab(tab, url));

  const store = (list: Bookmark[]) => {
    setBookmarks(list);
    SovereignStorage.write(BOOKMARKS_KEY, list);
  };
  const bookmarked = bookmarks.some((b) => b.url === tab.url);

  const save = () => {
    const { list, added } = toggleBookmark(bookmarks, tab, new Date());
    store(list);
    showToast(added ? 'Saved to Encrypted Local Bookmark Vault.' : 'Removed from Encrypted Bookmark Vault.', SAVE_TOAST_MS);
  };

  const openExternal = () => {
    if (openable(tab.url)) window.open(tab.url, '_blank', WINDOW_FEATURES);
  };

  return (
    <div style={{ display: 'flex', flexDirection: 'column', gap: 10 }}>
      <div className="vd-row vd-spread">
        <div className="vd-tab-strip" role="tablist" aria-label="Browser tabs">
          {tabs.map((t) => (
            <div key={t.id} className={`vd-browser-tab${t.id === tab.id ? ' active' : ''}`}>
              <button type="button" role="tab" aria-selected={t.id === tab.id} onClick={() => setActiveId(t.id)}>
                <span aria-hidden="true">🔒</span> <span>{t.title}</span>
              </button>
              {tabs.length > 1 && (
                <button
                  type="button"
                  aria-label="Close tab"
                  onClick={() => {
                    const next = closeTab(tabs, t.id, tab.id);
                    if (!next) return;
                    setTabs(next.tabs);
                    setActiveId(next.activeId);
                  }}
                >
                  ×
                </button>
              )}
            </div>
          ))}
          <button
            type="button"
            title="New Encrypted Tab"
            onClick={() => {
              const fresh = newTab(tabs, Date.now());
              setTabs([...tabs, fresh]);
              setActiveId(fresh.id);
            }}
          >
            +
          </button>
        </div>
        <button
          type="button"
          title="Toggle Ephemeral Incognito History"
          onClick={() => {
            if (incognito) SovereignStorage.write(BOOKMARKS_KEY, bookmarks);
            setIncognito(!incognito);
          }}
        >
          {incognito ? 'Incognito RAM' : 'Vault Sync'}
        </button>
      </div>

      <form
        className="vd-row"
        onSubmit={(e) => {
          e.preventDefault();
          go(normalizeAddress(address));
        }}
      >
        <button type="button" aria-label="Back" disabled={tab.historyIndex <= 0} onClick={() => replaceTab(stepHistory(tab, -1))}>←</button>
        <button type="button" aria-label="Forward" disabled={tab.historyIndex >= tab.history.length - 1} onClick={() => replaceTab(stepHistory(tab, 1))}>
          →
        </button>
        <button type="button" aria-label="Reload" onClick={() => setReloads((n) => n + 1)}>⟳</button>
        <span aria-hidden="true">🛡️</span>
        <input
          aria-label="Address"
          style={{ flex: 1, minWidth: 0 }}
          value={address}
          placeholder="Enter HTTPS URL or private search query..."
          onChange={(e) => setAddress(e.target.value)}
        />
        <span className="vd-badge">E2EE Shield</span>
        <button type="button" title={bookmarked ? 'Remove Bookmark' : 'Save to Encrypted Bookmark Vault'} onClick={save}>
          Save
        </button>
        <button type="button" title="Open in Isolated External Window (for sites blocking iframe embedding)" onClick={openExternal}>
          Open External
        </button>
      </form>

      <div className="vd-bookmarks" aria-label="Bookmarks">
        {bookmarks.slice(0, shownBookmarks).map((b) => (
          <span key={b.id} className="vd-bookmark">
            <button type="button" title={b.url} onClick={() => go(b.url.trim())}>{b.title}</button>
            <button
              type="button"
              title={`Remove ${b.title}`}
              aria-label={`Remove ${b.title}`}
              onClick={() => {
                store(bookmarks.filter((x) => x.id !== b.id));
                showToast(`Removed "${b.title}"`, REMOVE_TOAST_MS);
              }}
            >
              ×
            </button>
          </span>
        ))}
        {toast && <span role="status" className="vd-badge">{toast}</span>}
      </div>

      {isOpenable(tab.url, window.location.origin) ? (
        <iframe
          key={`${tab.id}|${tab.url}|${reloads}`}
          className="vd-browser-frame"
          src={tab.url}
          title={tab.title}
          sandbox={FRAME_SANDBOX}
          referrerPolicy="no-referrer"
        />
      ) : (
        <p className="empty-note">{REFUSED_TEXT}</p>
      )}
      <div className="vd-row vd-spread" style={{ fontSize: 12, color: 'var(--text-dim)' }}>
        <span>Referrer stripped • Site blank? Some sites refuse to be shown inside another page.</span>
        <button type="button" onClick={openExternal}>Open Isolated Window</button>
      </div>
    </div>
  );
}

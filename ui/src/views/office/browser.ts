// The private browser's addresses, tabs with their own history, and bookmarks. Pure functions; the
// tool (tools/PrivateBrowserTool.tsx) frames the pages.
import { endpoint } from '../../endpoints';
import { makeUniqueId } from '../../ids';
import { YORN_MINT } from '../../solana';
import { record, str, withDefault, listOf, type Shape } from '../../storage/shapes';

export interface BrowserTab {
  id: string;
  title: string;
  url: string;
  history: string[];
  historyIndex: number;
}

export interface Bookmark {
  id: string;
  title: string;
  url: string;
  category: string;
  addedAt: string;
}

export const BOOKMARKS_KEY = 'lite_browser_encrypted_bookmarks_v1';

/** The light page of the private search engine; its form takes the query in "q". */
export const searchHome = () => `${endpoint('duckduckgo_home')}/lite/`;
export const docsPage = () => `${endpoint('quorvane_site')}/docs.html`;

export function seedBookmarks(): Bookmark[] {
  const seed = (id: string, title: string, url: string, category: string): Bookmark => ({ id, title, url, category, addedAt: '2026-11-21' });
  return [
    seed('bm-1', 'Quorvane Docs & Glossary', docsPage(), 'Quorvane'),
    seed('bm-2', 'Quorvane Public Hub', `${endpoint('quorvane_site')}/`, 'Quorvane'),
    seed('bm-3', 'Solana Explorer (Devnet Mint)', `${endpoint('solana_explorer')}/address/${YORN_MINT}?cluster=devnet`, 'Solana'),
    seed('bm-4', 'DuckDuckGo Lite (Private Search)', searchHome(), 'Search'),
    seed('bm-5', 'Wikipedia (Offline-Friendly)', `${endpoint('wikipedia_mobile')}/wiki/Main_Page`, 'Reference'),
  ];
}

const bookmarkShape: Shape<Bookmark> = record({
  id: str,
  title: withDefault(str, ''),
  url: str,
  category: withDefault(str, 'Saved'),
  addedAt: withDefault(str, ''),
});
export const bookmarksShape = listOf(bookmarkShape);

/** What the address bar makes of an input: an address as it is, a host name over https, else a search. */
export function normalizeAddress(input: string, home: string = searchHome()): string {
  const text = input.trim();
  if (!text) return home;
  if (/^https?:\/\//i.test(text)) return text;
  if (/^[a-z0-9-]+(\.[a-z0-9-]+)+(\/.*)?$/i.test(text)) return `https://${text}`;
  return `${home}?q=${encodeURIComponent(text)}`;
}

/**
 * Only http(s) pages of another origin are framed or opened: the frame is allowed scripts and its own
 * origin, so the page's own origin in it could lift its sandbox, and other schemes run in the page.
 */
export function isOpenable(url: string, pageOrigin: string): boolean {
  try {
    const parsed = new URL(url);
    return (parsed.protocol === 'http:' || parsed.protocol === 'https:') && parsed.origin !== pageOrigin;
  } catch {
    return false;
  }
}

export const REFUSED_TEXT = 'Blocked: only http(s) pages of other sites can be opened in the browser.';

/** The tab title of an address: its host name without a leading "www.", or "New Tab". */
export function titleFor(url: string): string {
  try {
    return new URL(url).hostname.replace(/^www\./, '') || 'New Tab';
  } catch {
    return 'New Tab';
  }
}

export function firstTab(url: string = docsPage()): BrowserTab {
  let title = 'New Tab';
  try {
    const parsed = new URL(url);
    title = parsed.hostname + parsed.pathname;
  } catch {
    // stays "New Tab"
  }
  return { id: 'tab-1', title, url, history: [url], historyIndex: 0 };
}

export function newTab(tabs: readonly BrowserTab[], ms: number, url: string = searchHome()): BrowserTab {
  return { id: makeUniqueId('tab-', ms, tabs), title: titleFor(url), url, history: [url], historyIndex: 0 };
}

/** The tab moved on to `url`: the forward entries are dropped. */
export function navigateTab(tab: BrowserTab, url: string): BrowserTab {
  const history = [...tab.history.slice(0, tab.historyIndex + 1), url];
  return { ...tab, history, historyIndex: history.length - 1, url, title: titleFor(url) };
}

/** The tab one step back (-1) or forward (+1) in its history; unchanged at either end. */
export function stepHistory(tab: BrowserTab, step: -1 | 1): BrowserTab {
  const index = tab.historyIndex + step;
  if (index < 0 || index >= tab.history.length) return tab;
  const url = tab.history[index];
  return { ...tab, historyIndex: index, url, title: titleFor(url) };
}

/** The tabs without that one; a closed active tab hands over to the last remaining tab. The last tab stays. */
export function closeTab(tabs: readonly BrowserTab[], id: string, activeId: string): { tabs: BrowserTab[]; activeId: string } | null {
  if (tabs.length <= 1) return null;
  const rest = tabs.filter((t) => t.id !== id);
  const activeGone = activeId === id || !rest.some((t) => t.id === activeId);
  return { tabs: rest, activeId: activeGone ? rest[rest.length - 1].id : activeId };
}

/** Saving the active page: removes every bookmark of that exact address, or adds one first. */
export function toggleBookmark(list: readonly Bookmark[], tab: BrowserTab, now: Date): { list: Bookmark[]; added: boolean } {
  if (list.some((b) => b.url === tab.url)) return { list: list.filter((b) => b.url !== tab.url), added: false };
  const bookmark: Bookmark = { id: makeUniqueId('bm-', now.getTime(), list), title: tab.title, url: tab.url, category: 'Saved', addedAt: now.toISOString().slice(0, 10) };
  return { list: [bookmark, ...list], added: true };
}

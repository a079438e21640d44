import { describe, expect, it } from 'vitest';
import { DEFAULT_APPS_ORDER, moveGroup, shownAppGroups } from '../src/nav/appGroups';
import { breadcrumbsFor } from '../src/nav/breadcrumbs';
import { INITIAL_NAV, navigate, type NavState } from '../src/nav/tabs';
import { globalKeyAction, type KeyInput } from '../src/root/globalKeys';

const start: NavState = { ...INITIAL_NAV, selectedCustomAppId: null };

describe('navigate', () => {
  it.each<[string, string | undefined, Partial<NavState>]>([
    ['productivity', 'drive', { activeTab: 'drive', productivitySubTab: 'drive' }],
    ['productivity', 'notes', { activeTab: 'office', officeSubTool: 'tasks' }],
    ['productivity', 'mail', { activeTab: 'office', officeSubTool: 'mail' }],
    ['office', 'spreadsheet', { activeTab: 'office', officeSubTool: 'spreadsheet' }],
    ['knowledge', undefined, { activeTab: 'rag' }],
    ['library', undefined, { activeTab: 'rag' }],
    ['brief', undefined, { activeTab: 'daily-brief' }],
    ['vote', undefined, { activeTab: 'vote' }],
    ['rewards', undefined, { activeTab: 'rewards', dashboardSubMode: 'rewards' }],
    ['calendar', undefined, { activeTab: 'office', officeSubTool: 'calendar' }],
    ['shield', undefined, { activeTab: 'graphics', graphicsSubTool: 'creator-shield' }],
    ['coding', 'runner', { activeTab: 'coding', codingSubTool: 'runner' }],
    ['my-apps', 'app-1', { activeTab: 'my-app', selectedCustomAppId: 'app-1' }],
    ['nowhere', undefined, { activeTab: 'nowhere' }],
  ])('(%s, %s)', (tab, sub, expected) => {
    expect(navigate(start, tab, sub)).toMatchObject(expected);
  });

  it('keeps the office tool for a sub-view it does not know', () => {
    const onSheet = navigate(start, 'office', 'spreadsheet');
    expect(navigate(onSheet, 'office', 'browser')).toMatchObject({ activeTab: 'office', officeSubTool: 'spreadsheet' });
  });
});

describe('app groups', () => {
  it.each<[unknown, string[]]>([
    [['office', 'unknown'], ['office']],
    [[], DEFAULT_APPS_ORDER],
    ['not a list', DEFAULT_APPS_ORDER],
    [['graphics', 'agents'], ['graphics', 'agents']],
  ])('stored order %j shows %j', (stored, shown) => {
    expect(shownAppGroups(stored).map((g) => g.id)).toEqual(shown);
  });

  it.each<[number, -1 | 1, string[]]>([
    [0, -1, DEFAULT_APPS_ORDER],
    [4, 1, DEFAULT_APPS_ORDER],
    [1, -1, ['agents', 'my-apps', 'coding', 'office', 'graphics']],
    [3, 1, ['my-apps', 'agents', 'coding', 'graphics', 'office']],
  ])('moving group %i by %i', (index, step, order) => {
    expect(moveGroup(DEFAULT_APPS_ORDER, index, step)).toEqual(order);
  });
});

describe('breadcrumbs', () => {
  const labels = (nav: Partial<NavState>, title?: string) => breadcrumbsFor({ ...start, ...nav }, title).map((c) => c.label);
  it.each<[Partial<NavState>, string[]]>([
    [{ activeTab: 'chat' }, ['Chats', 'Active Session']],
    [{ activeTab: 'office', officeSubTool: 'slide-decks' }, ['Apps', 'RozeVazavi', 'RudaDoradu']],
    [{ activeTab: 'coding', codingSubTool: 'workflow-automator' }, ['Apps', 'Agents', 'Workflows']],
    [{ activeTab: 'coding', codingSubTool: 'diff-inspector' }, ['Apps', 'Coding', 'Diff Audit']],
    [{ activeTab: 'dashboard' }, ['Node & Rewards', 'Node Status']],
    [{ activeTab: 'somewhere' }, ['Quorvane OS', 'somewhere']],
  ])('%j', (nav, crumbs) => {
    expect(labels(nav)).toEqual(crumbs);
  });

  it('names the selected custom app', () => {
    expect(labels({ activeTab: 'my-app' }, 'Jupiter')).toEqual(['Apps', 'My Apps', 'Jupiter']);
    expect(breadcrumbsFor({ ...start, activeTab: 'my-app' }, 'Jupiter')[1].target).toBe('my-apps');
  });
});

describe('global keys', () => {
  const key = (k: Partial<KeyInput>): KeyInput => ({ key: '', code: '', ctrlKey: false, metaKey: false, shiftKey: false, altKey: false, ...k });
  it.each<[string, Partial<KeyInput>, boolean, unknown]>([
    ['Ctrl+K', { key: 'K', ctrlKey: true }, true, { type: 'toggle-palette' }],
    ['Cmd+K', { key: 'k', metaKey: true }, false, { type: 'toggle-palette' }],
    ['Ctrl+Shift+Space', { key: ' ', code: 'Space', ctrlKey: true, shiftKey: true }, true, { type: 'open-palette' }],
    ['Ctrl+/', { key: '/', ctrlKey: true }, true, { type: 'toggle-shortcuts' }],
    ['? outside a field', { key: '?', shiftKey: true }, false, { type: 'toggle-shortcuts' }],
    ['? while typing', { key: '?', shiftKey: true }, true, null],
    ['Ctrl+,', { key: ',', ctrlKey: true }, true, { type: 'toggle-settings' }],
    ['Ctrl+T', { key: 't', ctrlKey: true }, false, { type: 'toggle-theme' }],
    ['Ctrl+T while typing', { key: 't', ctrlKey: true }, true, null],
    ['Ctrl+2', { key: '2', ctrlKey: true }, false, { type: 'go', tab: 'dashboard' }],
    ['Ctrl+6', { key: '6', ctrlKey: true }, false, { type: 'go', tab: 'coding' }],
    ['Ctrl+Alt+3', { key: '3', ctrlKey: true, altKey: true }, false, null],
    ['Ctrl+7', { key: '7', ctrlKey: true }, false, null],
    ['plain k', { key: 'k' }, false, null],
  ])('%s', (_name, input, typing, action) => {
    expect(globalKeyAction(key(input), typing)).toEqual(action);
  });
});

// First render of each personal-data view after its chunk has loaded: with 1,000 tasks, mails, vault
// files, team messages or table rows stored (or answered by the store), against the same view with its
// small default data in the same run; and the size of the page's entry chunk. Runs the production build
// in Debian's Chromium on loopback.
//   node bench/page/views_render_bench.mjs [--runs 7] [--only <name part>] [--baseline-dist <dist of another build>]
import { median, option, printEntrySize, renderAfterChunk } from './pageBench.mjs';
import { startHarness } from '../../ui/e2e/harness.mjs';

const RUNS = Number(option('--runs', 7));
const ONLY = option('--only', '');
const DIST = new URL('../../ui/dist/', import.meta.url).pathname;
const N = 1000;

const json = (value) => JSON.stringify(value);
const tasks = Array.from({ length: N }, (_, i) => ({ id: i + 1, text: `[Work] ${i % 7 === 0 ? '[🔥 High] ' : ''}Task number ${i + 1}`, completed: i % 3 === 0 }));
const mails = Array.from({ length: N }, (_, i) => ({
  id: i + 1,
  sender: `Sender ${i}`,
  recipient: 'node-48f2@vavuv.example.net',
  subject: `Subject line ${i + 1}`,
  date: 'Oct 24',
  content: 'A message body of a sentence or two kept in local storage.',
  unread: i % 4 === 0,
  labels: i % 2 ? ['Encrypted'] : ['Yield', 'Encrypted'],
  folder: ['inbox', 'alerts', 'yield', 'sent'][i % 4],
}));
const files = Array.from({ length: N }, (_, i) => ({
  id: `file-${i}`,
  name: `Document_${i}.pdf`,
  category: ['documents', 'invoices', 'media', 'keys'][i % 4],
  sizeFormatted: '120 KB',
  sizeBytes: 122_880,
  uploadedAt: 'Oct 28, 2026',
  encryptionAlgo: 'AES-256-GCM',
  ipfsCid: `Qm${String(i).padStart(44, 'x')}`,
  isPinned: i % 2 === 0,
  mimeType: 'application/pdf',
  contentPreview: 'Preview sentence.',
}));
const messages = Array.from({ length: N }, (_, i) => ({
  id: `m-${i}`,
  sender: `Member ${i % 5}`,
  avatar: '👤',
  content: `Message ${i + 1}: the sprint notes are in the shared workspace.`,
  timestamp: '10:14 AM',
  reactions: i % 3 ? { '👍': 2 } : {},
  channelId: 'general',
}));
const table = {
  id: 'tbl-big',
  name: 'Big table',
  columns: [
    { id: 'id', name: 'ID', type: 'number' },
    { id: 'name', name: 'Name', type: 'text' },
    { id: 'value', name: 'Value', type: 'number' },
    { id: 'ok', name: 'OK', type: 'boolean' },
  ],
  rows: Array.from({ length: N }, (_, i) => ({ id: i + 1, name: `Row ${i + 1}`, value: i * 1250, ok: i % 2 === 0 })),
};

const sidebar = (label) => async (page) => {
  const tree = page.locator('.workspace-tree-pane');
  if (label === 'Search Chats') await tree.getByRole('button', { name: 'Chat History', exact: true }).click();
  if (label === 'My Apps Gallery') await tree.getByRole('button', { name: 'My Apps', exact: true }).click();
  await tree.getByRole('button', { name: label, exact: true }).click();
};
const productivity = async (page) => {
  await page.locator('.workspace-tree-pane').waitFor();
  await page.keyboard.press('Control+3');
};
const apps = Array.from({ length: 100 }, (_, i) => ({ id: `app-${i}`, createdAt: '2026-01-01T00:00:00.000Z', name: `App ${i}`, icon: '⚡', category: 'Dev', type: ['web', 'agent', 'doc'][i % 3], url: 'https://example.com' }));
const threads = Array.from({ length: 50 }, (_, i) => ({ id: `t-${i}`, title: `Thread ${i}`, created_at: '09:00', messages: [{ role: 'user', content: 'hello', thread_id: `t-${i}` }] }));

const VIEWS = [
  { name: 'tasks (suite)', path: '/?popout=tasks', chunk: 'VavuvUviz-', ready: 'ul[aria-label="Tasks"] input[type=checkbox]', large: { bridge: { answers: { fetch_tasks: tasks } } }, small: { bridge: { answers: { fetch_tasks: tasks.slice(0, 3) } } }, size: '1,000 tasks' },
  { name: 'calendar (suite)', path: '/?popout=calendar', chunk: 'VavuvUviz-', ready: '[role="gridcell"]', large: {}, small: {}, size: 'default events' },
  { name: 'mail (suite)', path: '/?popout=mail', chunk: 'VavuvUviz-', ready: '[aria-label="Messages"] li', large: { storage: { quorvane_ghost_mail: json(mails) } }, small: {}, size: '1,000 mails' },
  { name: 'team chat', path: '/?popout=teams', chunk: 'TeamChatTool-', ready: '[role="log"] article', large: { storage: { quorvane_lite_teams_messages: json(messages) } }, small: {}, size: '1,000 messages' },
  { name: 'table database', path: '/?popout=database', chunk: 'DatabaseTool-', ready: 'table tbody td', large: { storage: { quorvane_lite_database_tables: json([table]) } }, small: {}, size: '1,000 rows' },
  { name: 'daily brief', navigate: sidebar('Daily Brief'), chunk: 'DailyBriefView-', ready: '[aria-label="Today\'s Priority Tasks"] li', large: { bridge: { answers: { fetch_tasks: tasks } } }, small: {}, size: '1,000 tasks' },
  { name: 'productivity', navigate: productivity, chunk: 'ProductivityView-', ready: 'ul[aria-label="Tasks"] input[type=checkbox]', large: { bridge: { answers: { fetch_tasks: tasks } } }, small: { bridge: { answers: { fetch_tasks: tasks.slice(0, 3) } } }, size: '1,000 tasks' },
  { name: 'veziv erodu', navigate: sidebar('Veziv Erodu'), chunk: 'SovereignDriveView-', ready: 'table[aria-label="Vault files"] tbody td', large: { storage: { quorvane_quorvane_drive_vault_files: json(files) } }, small: {}, size: '1,000 files' },
  { name: 'governance', navigate: sidebar('Governance'), chunk: 'GovernanceVoteView-', ready: 'article', large: {}, small: {}, size: 'default proposals' },
  { name: 'search chats', navigate: sidebar('Search Chats'), chunk: 'SearchChatsView-', ready: '.agent-card', large: { bridge: { answers: { fetch_chat_threads_cmd: threads } } }, small: {}, size: '50 threads' },
  { name: 'my apps', navigate: sidebar('My Apps Gallery'), chunk: 'MyAppCustomView-', ready: '.card-grid .card', large: { storage: { quorvane_custom_user_apps: json(apps) } }, small: { storage: { quorvane_custom_user_apps: json(apps.slice(0, 1)) } }, size: '100 apps' },
];

const once = (harness, view, data) =>
  renderAfterChunk(harness, { path: view.path ?? '/', navigate: view.navigate, chunk: view.chunk, ready: view.ready, storage: data.storage, bridge: data.bridge });

const harness = await startHarness();
try {
  console.log(`personal-data views: first render after the view's chunk has loaded (median of ${RUNS}; Chromium, production build)`);
  for (const view of VIEWS.filter((v) => v.name.includes(ONLY))) {
    const small = [];
    const large = [];
    for (let i = 0; i < RUNS; i++) {
      small.push(await once(harness, view, view.small));
      large.push(await once(harness, view, view.large));
    }
    const [s, l] = [median(small), median(large)];
    console.log(`${view.name.padEnd(17)} default data ${s.toFixed(1).padStart(6)} ms   ${view.size.padEnd(17)} ${l.toFixed(1).padStart(6)} ms   ratio ${(l / s).toFixed(2)}   budget 100 ms: ${l <= 100 ? 'met' : 'MISSED'}`);
  }
} finally {
  await harness.close();
}

printEntrySize(DIST, option('--baseline-dist', null), 5);

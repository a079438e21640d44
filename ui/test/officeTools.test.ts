import { describe, expect, it } from 'vitest';
import {
  SEED_WORKFLOWS,
  dryRunLog,
  newRule,
  newStep,
  stepCount,
  workflowsShape,
  type WorkflowRule,
} from '../src/views/office/workflows';
import {
  addEdge,
  addNode,
  centre,
  deleteNode,
  diagramShape,
  dragTo,
  drawnEdges,
  fileStem,
  shapeSize,
  stepZoom,
  templateDoc,
  toMermaid,
  type DiagramDoc,
} from '../src/views/office/diagram';
import {
  bookmarksShape,
  closeTab,
  firstTab,
  isOpenable,
  navigateTab,
  newTab,
  normalizeAddress,
  stepHistory,
  titleFor,
  toggleBookmark,
  type BrowserTab,
} from '../src/views/office/browser';
import { fallbackHash } from '../src/views/office/tools/CreatorShieldTool';

describe('workflow automator', () => {
  it('dry-runs a rule to its header lines and one line per step', () => {
    expect(dryRunLog(SEED_WORKFLOWS[0], '9:41:00 AM')).toBe(
      [
        '[9:41:00 AM] Test Run: "Inbox Priority & Reply Queue"',
        '✓ Trigger: new_email | Condition: Sender in VIP list or subject contains urgent/invoice',
        '  Step 1: [summarize_ai] Extract key dates & action items locally',
        '  Step 2: [draft_reply_approval] Draft reply and queue for human approval',
        '  Step 3: [create_task] Add follow-up item to RezuZuzoz',
      ].join('\n'),
    );
    const paused: WorkflowRule = { ...SEED_WORKFLOWS[1], enabled: false, steps: [{ id: 's', action: 'index_rag', note: '' }] };
    expect(dryRunLog(paused, 't').split('\n')[2]).toBe('  Step 1: [index_rag] Executed');
    expect(dryRunLog({ ...paused, steps: [] }, 't').split('\n')).toEqual([
      '[t] Test Run: "Auto-Harvest & Ledger Sync"',
      '✓ Trigger: task_completed | Condition: Battery > 40% & GPU Temp <= 45°C',
      '  (No steps configured)',
    ]);
  });

  it('numbers new rules by the count and keeps ids unique within one millisecond', () => {
    const first = newRule([], 1000);
    expect(first).toEqual({
      id: 'wf-1000',
      name: 'New Automation #1',
      enabled: true,
      trigger: 'manual',
      condition: 'Always run when triggered',
      steps: [{ id: 's-1000', action: 'summarize_ai', note: 'Summarize & save to Daily Brief' }],
    });
    expect(newRule([first], 1000).id).toBe('wf-1000-1');
    expect(newStep(first.steps, 1000)).toEqual({ id: 's-1000-1', action: 'draft_reply_approval', note: '' });
    expect([stepCount(1), stepCount(0), stepCount(3)]).toEqual(['1 step', '0 steps', '3 steps']);
  });

  it.each([
    ['not a list', { rules: [] }, undefined],
    [
      'rules with repairs and drops',
      [
        { id: 'a', name: 'A', enabled: 'yes', trigger: 'earthquake', condition: 5, steps: [{ id: 's', action: 'launch_missiles', note: 'x' }, { note: 'no id' }] },
        { name: 'no id' },
        { id: 'a', name: 'duplicate' },
        { id: 'b', name: 'B', enabled: false, trigger: 'file_added', condition: 'c', steps: 'none' },
      ],
      [
        { id: 'a', name: 'A', enabled: true, trigger: 'manual', condition: '', steps: [{ id: 's', action: 'summarize_ai', note: 'x' }] },
        { id: 'b', name: 'B', enabled: false, trigger: 'file_added', condition: 'c', steps: [] },
      ],
    ],
  ])('stored rules: %s', (_, value, expected) => {
    expect(workflowsShape(value)).toEqual(expected);
  });
});

describe('RoruZazoduz', () => {
  const blank = templateDoc('blank');

  it('adds nodes with counted ids, labels, positions and colours', () => {
    const first = addNode(blank, 'process', 1);
    expect(first).toEqual({ counter: 2, node: { id: 'n-3-2', label: 'Process Step 3', shape: 'process', x: 210, y: 200, color: '#4f46e5' } });
    const many: DiagramDoc = { ...blank, nodes: Array.from({ length: 11 }, (_, i) => ({ ...blank.nodes[0], id: `k${i}` })) };
    expect(addNode(many, 'decision', 1).node).toMatchObject({ label: 'Condition? 12', x: 120 + (45 * 11) % 460, y: 90 + (55 * 11) % 260, color: '#d97706' });
    expect(addNode(blank, 'database', 1).node.color).toBe('#334155');
  });

  it('generates ids until they are unique, for nodes and edges', () => {
    // Reopened tool: the counter starts again and the node count came back to an earlier value.
    const taken: DiagramDoc = { ...blank, nodes: [{ ...blank.nodes[0], id: 'n-3-2' }, { ...blank.nodes[0], id: 'n-3-3' }] };
    expect(addNode(taken, 'process', 1)).toMatchObject({ counter: 4, node: { id: 'n-3-4' } });
    const edges: DiagramDoc = { ...blank, edges: [{ id: 'e-2-2', from: 'b1', to: 'b2', label: '' }] };
    expect(addEdge(edges, 'b2', 'b1', '  Back  ', 1)).toEqual({ counter: 3, edge: { id: 'e-2-3', from: 'b2', to: 'b1', label: 'Back' } });
  });

  it.each([
    ['decision', 164, 86],
    ['database', 164, 72],
    ['process', 168, 64],
    ['terminator', 168, 64],
    ['gateway', 168, 64],
  ] as const)('%s is %i × %i', (shape, w, h) => {
    expect(shapeSize(shape)).toEqual({ w, h });
    expect(centre({ id: 'x', label: '', shape, x: 10, y: 20, color: '#000000' })).toEqual({ x: 10 + w / 2, y: 20 + h / 2 });
  });

  it.each([
    [{ x: 5, y: -40 }, { x: 10, y: 10 }, { x: 12, y: 12 }],
    [{ x: 300.4, y: 200.6 }, { x: 20, y: 20 }, { x: 280, y: 181 }],
    [{ x: 20, y: 400 }, { x: 0, y: 0 }, { x: 20, y: 400 }],
  ])('a node dragged to %j with offset %j lands at %j', (pointer, offset, at) => {
    expect(dragTo(pointer, offset)).toEqual(at);
  });

  it('zooms by tenths between 60% and 150%', () => {
    let z = 1;
    for (let i = 0; i < 10; i++) z = stepZoom(z, -0.1);
    expect(z).toBe(0.6);
    for (let i = 0; i < 20; i++) z = stepZoom(z, 0.1);
    expect(z).toBe(1.5);
  });

  it('writes Mermaid with shapes, escaped quotes, safe ids and edges whose end is gone', () => {
    const doc: DiagramDoc = {
      title: 'x',
      nodes: [
        { id: 'n-1', label: 'Say "hi"', shape: 'decision', x: 0, y: 0, color: '#4f46e5' },
        { id: 'db.1', label: 'Store', shape: 'database', x: 0, y: 0, color: '#4f46e5' },
        { id: 't', label: '<b>Start</b>', shape: 'terminator', x: 0, y: 0, color: '#4f46e5' },
        { id: 'g', label: '', shape: 'gateway', x: 0, y: 0, color: '#4f46e5' },
      ],
      edges: [
        { id: 'e1', from: 'n-1', to: 'db.1', label: 'a "quoted" arrow' },
        { id: 'e2', from: 't', to: 'gone', label: '' },
      ],
    };
    expect(toMermaid(doc)).toBe(
      [
        'flowchart LR',
        `  n_1{"Say 'hi'"}`,
        '  db_1[("Store")]',
        '  t(["<b>Start</b>"])',
        '  g[""]',
        `  n_1 -->|"a 'quoted' arrow"| db_1`,
        '  t --> gone',
      ].join('\n'),
    );
    expect(drawnEdges(doc).map((e) => e.edge.id)).toEqual(['e1']);
    expect(deleteNode(doc, 't').edges.map((e) => e.id)).toEqual(['e1']);
  });

  it.each([
    ['Q3 Plan: Final!', 'q3-plan-final-'],
    ['', 'diagram'],
    ['Ünïcode Ωmega', '-n-code-mega'],
    ['../../etc/passwd', '-etc-passwd'],
  ])('file stem of %j is %j', (title, stem) => {
    expect(fileStem(title)).toBe(stem);
  });

  it.each([
    ['not JSON-shaped', 'text', undefined],
    ['without edges', { title: 't', nodes: [] }, undefined],
    [
      'with bad and repeated elements',
      {
        nodes: [
          { id: 'a', label: 'A', shape: 'hexagon', x: 1, y: 2, color: 'red' },
          { id: 'b', label: 'B', shape: 'process', x: '1', y: 2, color: '#000000' },
          { id: 'a', label: 'again', shape: 'process', x: 5, y: 5, color: '#000000' },
        ],
        edges: [{ id: 'e', from: 'a', to: 'zz' }, { id: 'f', from: 1, to: 'a' }],
      },
      {
        title: '',
        nodes: [{ id: 'a', label: 'A', shape: 'process', x: 1, y: 2, color: '#4f46e5' }],
        edges: [{ id: 'e', from: 'a', to: 'zz', label: '' }],
      },
    ],
  ])('a stored document %s', (_, value, expected) => {
    expect(diagramShape(value)).toEqual(expected);
  });
});

describe('private browser', () => {
  const HOME = 'https://search.test/lite/';

  it.each([
    ['', HOME],
    ['   ', HOME],
    ['hello world', `${HOME}?q=hello%20world`],
    ['example.com/docs?a=1', 'https://example.com/docs?a=1'],
    ['sub.example.co.uk', 'https://sub.example.co.uk'],
    ['localhost', `${HOME}?q=localhost`],
    ['  HTTPS://Example.com  ', 'HTTPS://Example.com'],
    ['http://plain.test', 'http://plain.test'],
    ['javascript:alert(1)', `${HOME}?q=javascript%3Aalert(1)`],
    ['JaVaScRiPt:alert(1)//.com', `${HOME}?q=JaVaScRiPt%3Aalert(1)%2F%2F.com`],
    ['data:text/html,<b>x</b>', `${HOME}?q=data%3Atext%2Fhtml%2C%3Cb%3Ex%3C%2Fb%3E`],
    ['a&b=c', `${HOME}?q=a%26b%3Dc`],
  ])('the address bar makes %j into %j', (input, url) => {
    expect(normalizeAddress(input, HOME)).toBe(url);
  });

  it.each([
    ['https://example.com/', true],
    ['HTTP://Example.com', true],
    ['http://127.0.0.1:9/other-port', true],
    ['http://127.0.0.1:8000/', false],
    ['http://127.0.0.1:8000/index.html?x', false],
    ['javascript:alert(1)', false],
    [' javascript:alert(1)', false],
    ['java\nscript:alert(1)', false],
    ['JAVASCRIPT:alert(1)', false],
    ['data:text/html,hi', false],
    ['blob:http://127.0.0.1:8000/x', false],
    ['file:///etc/passwd', false],
    ['quorvane://app/index.html', false],
    ['//example.com', false],
    ['not a url', false],
  ])('%j may be opened: %s', (url, ok) => {
    expect(isOpenable(url, 'http://127.0.0.1:8000')).toBe(ok);
  });

  it.each([
    ['https://www.example.com/a', 'example.com'],
    ['https://wwwx.example.com', 'wwwx.example.com'],
    ['nonsense', 'New Tab'],
  ])('the title of %j is %j', (url, title) => {
    expect(titleFor(url)).toBe(title);
  });

  it('keeps one history per tab: back twice and navigating drops the forward entries', () => {
    let tab: BrowserTab = firstTab('https://docs.test/docs.html');
    expect(tab).toEqual({ id: 'tab-1', title: 'docs.test/docs.html', url: 'https://docs.test/docs.html', history: ['https://docs.test/docs.html'], historyIndex: 0 });
    for (const url of ['https://a.test/', 'https://b.test/', 'https://c.test/']) tab = navigateTab(tab, url);
    tab = stepHistory(stepHistory(tab, -1), -1);
    expect(tab).toMatchObject({ url: 'https://a.test/', title: 'a.test', historyIndex: 1 });
    tab = navigateTab(tab, 'https://d.test/');
    expect(tab.history).toEqual(['https://docs.test/docs.html', 'https://a.test/', 'https://d.test/']);
    expect(stepHistory(tab, 1)).toBe(tab);
    expect(stepHistory(stepHistory(stepHistory(tab, -1), -1), -1).historyIndex).toBe(0);
  });

  it('closing the active tab among three activates the last remaining one; the only tab stays', () => {
    const tabs = ['tab-1', 'tab-2', 'tab-3'].map((id) => ({ ...firstTab('https://x.test/'), id }));
    expect(closeTab(tabs, 'tab-2', 'tab-2')).toMatchObject({ activeId: 'tab-3' });
    expect(closeTab(tabs, 'tab-3', 'tab-3')).toMatchObject({ activeId: 'tab-2' });
    expect(closeTab(tabs, 'tab-1', 'tab-2')).toMatchObject({ activeId: 'tab-2' });
    expect(closeTab([tabs[0]], 'tab-1', 'tab-1')).toBeNull();
    expect(newTab(tabs, 5, HOME)).toEqual({ id: 'tab-5', title: 'search.test', url: HOME, history: [HOME], historyIndex: 0 });
  });

  it('saving the same page twice removes the bookmark again', () => {
    const tab = navigateTab(firstTab('https://x.test/'), 'https://www.page.test/a');
    const now = new Date('2026-05-04T23:59:00Z');
    const saved = toggleBookmark([], tab, now);
    expect(saved).toEqual({ added: true, list: [{ id: `bm-${now.getTime()}`, title: 'page.test', url: 'https://www.page.test/a', category: 'Saved', addedAt: '2026-05-04' }] });
    const twin = { ...saved.list[0], id: 'bm-other' };
    expect(toggleBookmark([...saved.list, twin], tab, now)).toEqual({ added: false, list: [] });
  });

  it('stored bookmarks: elements without a text id and address are dropped', () => {
    expect(bookmarksShape([{ id: 'a', url: 'https://a.test', title: 'A' }, { id: 'b' }, 'x', { id: 'c', url: 5 }])).toEqual([
      { id: 'a', title: 'A', url: 'https://a.test', category: 'Saved', addedAt: '' },
    ]);
    expect(bookmarksShape({})).toBeUndefined();
  });
});

describe('Rorozar Odirer', () => {
  it('writes the stand-in hash with the time in upper-case hexadecimal', () => {
    expect(fallbackHash(0x18c2f0a1b2c)).toBe('PoCD_SHA256_18C2F0A1B2C_PROTECTED');
  });
});

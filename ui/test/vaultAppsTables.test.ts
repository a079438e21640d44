// Veziv Erodu, governance, custom apps, the conversation search, team chat and the table database.
import { describe, expect, it } from 'vitest';
import type { UiThread } from '../src/chat/types';
import { rowRange } from '../src/views/useRowWindow';
import type { CustomApp } from '../src/nav/appGroups';
import {
  agentOutput,
  characterCount,
  createdApp,
  createFields,
  editedApp,
  editFields,
  externalAddress,
  frameAddress,
  galleryApps,
  initialNotes,
  wordCount,
} from '../src/views/apps/customApps';
import { isBranch, matchingThreads, messageCount, shownTitle } from '../src/views/apps/searchChats';
import { defaultProposals, newProposal, nextProposalId, proposalListShape } from '../src/views/governance/proposals';
import {
  cellText,
  csvFileName,
  defaultTables,
  draftRow,
  matchingRows,
  newTable,
  savedRecord,
  tableCsv,
  tableListShape,
  withoutRow,
  type Table,
} from '../src/views/office/tableDb';
import { botReply, channelListShape, defaultChannels, messageListShape, projectChannel, projectChannelName } from '../src/views/office/teamChat';
import {
  allocation,
  categoryOf,
  copiedLink,
  demoVault,
  exportNote,
  randomCid,
  recordOf,
  shortCid,
  shownLink,
  sizeText,
  uploadNotice,
  vaultListShape,
  visibleFiles,
} from '../src/views/vault/vault';

describe('vault', () => {
  it.each([
    [1_048_576, '1024 KB'],
    [1_048_577, '1.0 MB'],
    [10, '1 KB'],
    [0, '1 KB'],
    [1536, '2 KB'],
    [2_516_582, '2.4 MB'],
  ])('%i bytes read %j', (bytes, text) => {
    expect(sizeText(bytes)).toBe(text);
  });

  it.each([
    ['invoice.pdf', 'application/pdf', 'invoices'],
    ['Invoice.pdf', 'application/pdf', 'documents'],
    ['phone-bill.txt', '', 'invoices'],
    ['budget.csv', 'text/csv', 'invoices'],
    ['photo.png', 'image/png', 'media'],
    ['clip.webm', 'video/webm', 'media'],
    ['server.pem', '', 'keys'],
    ['wallet.key', '', 'keys'],
    ['notes.md', 'text/markdown', 'documents'],
  ])('%s (%s) goes under %s', (name, type, category) => {
    expect(categoryOf(name, type)).toBe(category);
  });

  it('records a file by name, size and type only, with a made-up identifier', () => {
    const record = recordOf({ name: 'a.dat', size: 2048, type: '' }, 3, new Date(1_700_000_000_000), 'QmX');
    expect(record).toMatchObject({
      id: 'file-1700000000000-3',
      category: 'keys',
      sizeFormatted: '2 KB',
      sizeBytes: 2048,
      uploadedAt: 'Just now',
      encryptionAlgo: 'AES-256-GCM',
      ipfsCid: 'QmX',
      isPinned: true,
      mimeType: 'application/octet-stream',
    });
    expect(record.contentPreview).toMatch(/^Locally encrypted document: a\.dat\. Sealed with Passkey MPC key on .+\.$/);
    expect(randomCid()).toMatch(/^Qm[A-Za-z0-9]{44}$/);
    expect(new Set(Array.from({ length: 20 }, () => randomCid())).size).toBe(20);
  });

  it('says what an upload keeps', () => {
    expect(uploadNotice(['a.pdf'])).toBe('Recorded "a.pdf" in Veziv Erodu: name, size and content identifier only; the file\'s contents are not kept.');
    expect(uploadNotice(['a', 'b'])).toBe("Recorded 2 files in Veziv Erodu: names, sizes and content identifiers only; the files' contents are not kept.");
  });

  it('exports a text note named after the record, never a file of the original type', () => {
    const [pdf] = demoVault();
    expect(exportNote(pdf)).toEqual({ name: 'Quorvane_Ecosystem_Whitepaper_v2.4.pdf.txt', type: 'text/plain', text: pdf.contentPreview });
    expect(exportNote({ ...pdf, contentPreview: '' }).text).toBe(
      `Decrypted content of ${pdf.name}\n\nCryptographic CID: ${pdf.ipfsCid}\nDecryption Engine: Local Edge Hardware Key`,
    );
  });

  it('measures the demo vault and links its files', () => {
    const files = demoVault();
    expect(allocation(files, 10).usedText).toBe('12.6');
    expect(allocation(files, 10).barPercent).toBeCloseTo(0.988, 2);
    expect(allocation([{ ...files[0], sizeBytes: 50 * 1024 ** 3 }], 5).barPercent).toBe(100);
    expect(files.every((f) => /^Qm[A-Za-z0-9]{44}$/.test(f.ipfsCid))).toBe(true);
    expect(shortCid(files[0].ipfsCid)).toBe('QmXoypizjW...o6uco'.replace('...o6uco', `...${files[0].ipfsCid.slice(-6)}`));
    expect(shownLink(files[0], '24h')).toBe(`https://ipfs.example.net/ipfs/${files[0].ipfsCid}?exp=24h`);
    expect(copiedLink(files[0], 'permanent')).toBe(`https://ipfs.example.net/ipfs/${files[0].ipfsCid}?token=file-1&exp=permanent`);
  });

  it('filters by category and by name or identifier, letter case ignored', () => {
    const files = demoVault();
    expect(visibleFiles(files, 'invoices', '').map((f) => f.id)).toEqual(['file-2', 'file-5']);
    expect(visibleFiles(files, 'all', 'PODCAST').map((f) => f.id)).toEqual(['file-6']);
    expect(visibleFiles(files, 'all', files[3].ipfsCid.slice(5, 15).toLowerCase()).map((f) => f.id)).toEqual(['file-4']);
    expect(visibleFiles(files, 'media', 'whitepaper')).toEqual([]);
  });

  it('drops stored records of the wrong shape', () => {
    const [a, b] = demoVault();
    expect(vaultListShape([a, { ...b, category: 'music' }, { ...b, sizeBytes: '12' }, 7])?.map((f) => f.id)).toEqual(['file-1']);
  });
});

describe('governance', () => {
  it('numbers new proposals after the highest, from 401', () => {
    expect(nextProposalId(defaultProposals())).toBe(404);
    expect(nextProposalId([])).toBe(401);
    expect(nextProposalId([{ ...defaultProposals()[0], id: 17 }])).toBe(401);
    expect(newProposal(defaultProposals(), '  Uptime  ', ' Raise it ')).toEqual({
      id: 404,
      tag: 'PROPOSAL #404',
      title: 'Uptime',
      description: 'Raise it',
      yesPercent: 100,
      noPercent: 0,
      quorumPercent: 12,
      status: 'active',
      userVote: 'yes',
    });
    expect(newProposal([], ' ', 'x')).toBeUndefined();
    expect(newProposal([], 'x', '\n')).toBeUndefined();
  });

  it('drops stored proposals of the wrong shape', () => {
    const [a, b, c] = defaultProposals();
    expect(proposalListShape([a, { ...b, userVote: 'maybe' }, { ...c, status: 'rejected' }, { ...c, userVote: 'no' }])?.map((p) => p.id)).toEqual([402, 401]);
  });
});

describe('custom apps', () => {
  const page = 'http://127.0.0.1:4173';
  it.each([
    ['https://app.example.com/x?y=1', 'https://app.example.com/x?y=1'],
    ['  HTTPS://App.Example.com  ', 'https://app.example.com/'],
    ['http://127.0.0.1:9999/', 'http://127.0.0.1:9999/'],
    ['javascript:alert(1)', null],
    [' JavaScript:alert(1)', null],
    ['java\tscript:alert(1)', null],
    ['\njavascript:alert(1)', null],
    ['data:text/html,<script>alert(1)</script>', null],
    ['blob:http://127.0.0.1:4173/abc', null],
    ['file:///etc/passwd', null],
    ['http://127.0.0.1:4173/index.html', null],
    ['HTTP://127.0.0.1:4173', null],
    ['ftp://example.com', null],
    ['not a url', null],
    ['', null],
  ])('frame for %j', (text, href) => {
    const check = frameAddress(text, page);
    expect(check.ok ? check.href : null).toBe(href);
  });

  it.each([
    ['https://example.com', 'https://example.com/'],
    ['http://127.0.0.1:4173/', 'http://127.0.0.1:4173/'],
    ['javascript:alert(1)', null],
    ['data:,x', null],
  ])('external %j', (text, href) => {
    expect(externalAddress(text)).toBe(href);
  });

  it('creates an app from the editor, with the type defaults', () => {
    const now = new Date(1_700_000_000_000);
    expect(createdApp({ ...createFields(), name: '  Ledger  ', category: '' }, now)).toEqual({
      id: 'app-1700000000000',
      name: 'Ledger',
      icon: '⚡',
      category: 'Web Tool',
      type: 'web',
      url: 'https://',
      createdAt: now.toISOString(),
    });
    expect(createdApp({ ...createFields(), name: 'Notes', type: 'doc', category: ' ', icon: ' ' }, now)).toMatchObject({ category: 'Notes', notes: '# Notes\n\n', icon: '⚡' });
    expect(createdApp({ ...createFields(), name: 'Bot', type: 'agent', category: '', systemPrompt: ' Be brief ', description: ' d ' }, now)).toMatchObject({
      category: 'Agent',
      systemPrompt: 'Be brief',
      description: 'd',
    });
    expect(createdApp({ ...createFields(), name: '   ' }, now)).toBeUndefined();
  });

  it('edits an agent into a web app, keeping its instructions', () => {
    const agent: CustomApp = { id: 'app-1', createdAt: 't', name: 'Bot', icon: '🤖', category: '', type: 'agent', systemPrompt: 'Be brief' };
    const fields = editFields(agent);
    expect(fields.category).toBe('Custom');
    expect(editedApp(agent, { ...fields, type: 'web', url: ' https://x.example ' })).toEqual({
      ...agent,
      category: 'Custom',
      type: 'web',
      url: 'https://x.example',
      description: undefined,
    });
  });

  it('filters the gallery by type and text', () => {
    const apps: CustomApp[] = [
      { id: '1', createdAt: '', name: 'GitHub PRs', icon: '', category: 'Dev', type: 'web', url: 'https://github.com' },
      { id: '2', createdAt: '', name: 'Tax Bot', icon: '', category: 'Finance', type: 'agent', description: 'Receipts' },
      { id: '3', createdAt: '', name: 'Journal', icon: '', category: 'Notes', type: 'doc' },
    ];
    expect(galleryApps(apps, 'all', ' receipts ').map((a) => a.id)).toEqual(['2']);
    expect(galleryApps(apps, 'doc', '').map((a) => a.id)).toEqual(['3']);
    expect(galleryApps(apps, 'web', 'finance')).toEqual([]);
  });

  it('counts words and characters of notes, and runs the simulated agent', () => {
    expect([wordCount('   '), characterCount('   ')]).toEqual([0, 3]);
    expect([wordCount(' one two\nthree '), characterCount('🛡️ ok')]).toEqual([3, 4]);
    expect(initialNotes({ id: 'a', createdAt: '', name: 'N', icon: '', category: '', type: 'doc' }, null)).toBe(
      '# N\n\nEnter your custom notes, instructions, or documentation.',
    );
    expect(initialNotes({ id: 'a', createdAt: '', name: 'N', icon: '', category: '', type: 'doc', notes: 'own' }, '')).toBe('');
    expect(agentOutput(undefined, 'hi', undefined).split('\n')).toEqual([
      '[Agent Response: Custom Agent]',
      '',
      'Based on your prompt: "hi"',
      '',
      'Execution verified by local Quorvane sandbox environment.',
      'System Prompt Applied: "Autonomous edge specialist"',
      '',
      'Task completed locally with zero cloud leakage.',
    ]);
  });
});

describe('conversation search', () => {
  const thread = (id: string, title: string, contents: string[] = []): UiThread => ({
    id,
    title,
    createdAt: '09:00',
    messages: contents.map((content) => ({ role: 'user', content })),
  });
  const threads = [thread('a', 'Garden notes'), thread('b', 'Other', ['about the GARDEN']), thread('branch-1', 'Fork'), thread('c', '🌿 Ideas (Branch)', ['x', 'y'])];

  it('matches titles and messages, letter case ignored', () => {
    expect(matchingThreads(threads, ' garden ').map((t) => t.id)).toEqual(['a', 'b']);
    expect(matchingThreads(threads, '').length).toBe(4);
    expect(matchingThreads(threads, 'zzz')).toEqual([]);
  });

  it('marks branches and counts messages', () => {
    expect(threads.map(isBranch)).toEqual([false, false, true, true]);
    expect(shownTitle('🌿 Ideas (Branch)')).toBe('Ideas (Branch)');
    expect([messageCount(0), messageCount(1), messageCount(2)]).toEqual(['0 msgs', '1 msg', '2 msgs']);
  });
});

describe('team chat', () => {
  it.each([
    ['Q4  Launch Plan', 'q4-launch-plan'],
    ['  Alpha\tBeta\nGamma ', 'alpha-beta-gamma'],
    ['   ', ''],
    ['<b>Hi</b>', '<b>hi</b>'],
  ])('project %j is channel %j', (input, name) => {
    expect(projectChannelName(input)).toBe(name);
  });

  it('starts a project channel with the assistant message, and answers in the channel of origin', () => {
    const { channel, intro } = projectChannel('q4', '📊', '  ', 5);
    expect(channel).toEqual({ id: 'proj-5', name: 'q4', icon: '📊', description: 'New project workspace', unreadCount: 0 });
    expect(intro).toMatchObject({ id: 'm-sys-5', sender: 'Workspace Assistant', channelId: 'proj-5', reactions: { '🚀': 1 } });
    expect(intro.content).toBe('Started new project #q4. Invite team members or schedule a kickoff meeting from the header above.');
    const reply = botReply(defaultChannels()[1], 9);
    expect(reply).toMatchObject({ id: 'm-bot-9', channelId: 'engineering', reactions: { '🤖': 1 } });
    expect(reply.content).toBe('⚡ Swarm Acknowledged: Received update in #projects. All validator proofs synchronized across 8 mesh peers.');
  });

  it('drops stored channels and messages of the wrong shape and repairs what can be', () => {
    expect(channelListShape([{ id: 'x', name: 'x' }, { id: 1, name: 'bad' }])).toEqual([{ id: 'x', name: 'x', icon: '#', description: '', unreadCount: 0 }]);
    const kept = messageListShape([
      { id: 'm', sender: 's', content: '<img src=x>', channelId: 'general', reactions: { '👍': 2, '🔥': 'many' } },
      { id: 'n', sender: 's', channelId: 'general' },
    ]);
    expect(kept).toEqual([{ id: 'm', sender: 's', avatar: '👤', content: '<img src=x>', timestamp: '', reactions: { '👍': 2 }, channelId: 'general' }]);
  });
});

describe('table database', () => {
  const [clients, nodes] = defaultTables();

  it.each([
    ['', 5],
    ['  ', 5],
    ['4500', 1],
    ['enterprise moe', 2],
    ['TRUE', 4],
    ['false', 1],
    ['10', 5],
  ])('search %j matches %i clients', (search, n) => {
    expect(matchingRows(clients, search).length).toBe(n);
  });

  it('deletes the very row a search shows, by its place in the table', () => {
    const shown = matchingRows(clients, '2');
    expect(shown.map(({ row }) => row.id)).toEqual([102, 104]);
    const after = withoutRow(clients, shown[1].index);
    expect(after.rows.map((r) => r.id)).toEqual([101, 102, 103, 105]);
    // Two rows alike in every value: only the chosen one goes.
    const twins: Table = { ...nodes, rows: [{ id: 'a' }, { id: 'a' }, { id: 'b' }] };
    expect(withoutRow(twins, 1).rows).toEqual([{ id: 'a' }, { id: 'b' }]);
  });

  it.each([
    [{ id: 'v', name: 'V', type: 'boolean' }, true, '✓ Yes'],
    [{ id: 'v', name: 'V', type: 'boolean' }, undefined, '✕ No'],
    [{ id: 'v', name: 'V', type: 'number' }, 450000, '450,000'],
    [{ id: 'v', name: 'V', type: 'number' }, 'n/a', 'n/a'],
    [{ id: 'v', name: 'V', type: 'text' }, undefined, '—'],
    [{ id: 'v', name: 'V', type: 'text' }, '<script>x</script>', '<script>x</script>'],
  ] as const)('cell %j %j', (column, value, text) => {
    expect(cellText(column, value, 'en-US')).toBe(text);
  });

  it('exports CSV with the header as given and text quoted per RFC 4180', () => {
    const table: Table = {
      id: 't',
      name: 'Mixed  Stuff',
      columns: [
        { id: 'a', name: 'A, "quoted"', type: 'text' },
        { id: 'n', name: 'N', type: 'number' },
        { id: 'b', name: 'B', type: 'boolean' },
      ],
      rows: [
        { a: 'say "hi"', n: 1.5, b: true },
        { a: 'two\nlines', b: false },
        { n: -3 },
      ],
    };
    expect(tableCsv(table)).toBe('A, "quoted",N,B\n"say ""hi""",1.5,true\n"two\nlines","",false\n"",-3,""');
    expect(csvFileName(table)).toBe('mixed_stuff.csv');
    expect(csvFileName(clients)).toBe('clients_&_accounts.csv');
    expect(tableCsv(clients).split('\n')[0]).toBe('ID,Client Name,Organization,Subscription,Compute Balance (CU),Verified');
    expect(tableCsv(clients).split('\n').slice(1).map((l) => l.split(',').at(-1))).toEqual(['true', 'true', 'true', 'true', 'false']);
    expect(tableCsv({ ...table, rows: [] })).toBe('A, "quoted",N,B');
  });

  it('saves an entered record with its types and a clock id when it has none', () => {
    expect(draftRow(clients.columns, { name: 'Ada', credits: 'lots', active: true, stray: 'x' })).toEqual({ name: 'Ada', credits: 0, active: true });
    expect(savedRecord({ name: 'Ada' }, 1_700_000_012_345)).toEqual({ name: 'Ada', id: '2345' });
    expect(savedRecord({ id: 7 }, 1)).toEqual({ id: 7 });
    expect(newTable('  Invoices ', 3)).toMatchObject({ id: 'tbl-3', name: 'Invoices', rows: [] });
    expect(newTable(' ', 3)).toBeUndefined();
  });

  it('drops stored tables and values of the wrong shape', () => {
    const stored = [clients, { ...nodes, columns: 'none' }, { id: 'x', name: 'X', columns: [{ id: 'c', name: 'C', type: 'date' }], rows: [{ c: { nested: 1 } }, { c: 2 }] }];
    expect(tableListShape(stored)?.map((t) => [t.id, t.columns.length, t.rows])).toEqual([
      ['tbl-customers', 6, clients.rows],
      ['x', 0, [{}, { c: 2 }]],
    ]);
  });
});

describe('row window', () => {
  it.each([
    // count, scrolled: first, last, before, after (rows of 50 in a box of 500, 6 rows of margin)
    [1000, 0, 0, 16, 0, 984 * 50],
    [1000, 10_000, 194, 216, 194 * 50, 784 * 50],
    [1000, 49_500, 984, 1000, 984 * 50, 0],
    // The list got shorter while scrolled far down: its rows still show.
    [1, 49_500, 0, 1, 0, 0],
    [30, 49_500, 14, 30, 14 * 50, 0],
    [0, 100, 0, 0, 0, 0],
  ])('%i rows scrolled to %i', (count, scrolled, first, last, before, after) => {
    expect(rowRange(count, 50, 500, scrolled)).toEqual({ first, last, before, after });
  });
});

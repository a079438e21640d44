import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { ACCEPTED, assertSilent, eventually, openPage, startHarness, statusShown } from './harness.mjs';
import { BRIDGE_MISSING, bridgeBinary, freePort, startQuorvaneBridge } from './quorvaneBridge.mjs';

let harness;
before(async () => {
  harness = await startHarness();
});
after(async () => {
  await harness?.close();
});

const STORAGE_FULL = '⚠️ Local storage is full — this change was not saved.';

async function withPage(options, body, { allowViolations = false } = {}) {
  const session = await openPage(harness, options);
  try {
    await body(session);
    assert.deepEqual(session.errors, [], 'page errors');
    if (!allowViolations) assert.deepEqual(await session.page.evaluate(() => window.__cspViolations ?? []), [], 'policy violations');
    assert.deepEqual(
      session.foreign.filter((url) => !url.startsWith('http://127.0.0.1:')),
      [],
      'requests beyond loopback',
    );
    assertSilent(session);
  } finally {
    await session.close();
  }
}

async function openLibrary(page) {
  await page.locator('.workspace-tree-pane').getByRole('button', { name: 'Knowledge', exact: true }).click();
  await page.locator('.workspace-main-pane').getByRole('heading', { name: 'Knowledge', exact: true }).waitFor();
  await page.getByText('Loading knowledge base...').waitFor({ state: 'detached' });
}

const docsList = (page) => page.getByTestId('library-doc');
const storedDocs = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('quorvane_library_docs') || 'null'));

function indexedDoc(id, name, size, extra = {}) {
  return { id, name, path: `/x/${name}`, size_bytes: size, summary: `About ${name}`, created_at: '2025-01-31T12:00:00.000Z', workspace_id: 'default', chunk_count: 2, ...extra };
}

describe('knowledge library in preview', () => {
  it('with nothing indexed shows the eight seed stars and the empty list', async () => {
    await withPage({ shell: false, storage: ACCEPTED }, async ({ page }) => {
      await openLibrary(page);
      assert.equal(await page.getByTestId('stat-stars').textContent(), '8 Stars');
      await page.getByText('No custom documents uploaded yet. Upload documents above or explore the 3D Galaxy constellation.').waitFor();
      // The first star is selected: its details are the first seed's.
      await page.getByLabel('Star details').getByText('quorvane_escrow_v2.rs').waitFor();
      await page.getByRole('button', { name: 'code', exact: true }).click();
      await page.getByRole('button', { name: 'List View' }).click();
      assert.equal(await page.getByLabel('Galaxy').count(), 0);
    });
  });

  it('an uploaded Markdown file becomes a page record that survives a reload', async () => {
    await withPage({ shell: false, storage: ACCEPTED }, async ({ page }) => {
      await openLibrary(page);
      await page.getByTestId('library-file-input').setInputFiles([
        { name: 'notes.md', mimeType: 'text/markdown', buffer: Buffer.from('# Plan\nShip the <b>release</b>') },
        { name: 'scan.pdf', mimeType: 'application/pdf', buffer: Buffer.from('%PDF-1.4 secret text') },
      ]);
      await statusShown(page, 'Successfully indexed 2 documents into local vector memory!');
      const stored = await storedDocs(page);
      assert.equal(stored.length, 2);
      const notes = stored.find((d) => d.name === 'notes.md');
      assert.equal(notes.path, 'rag://default/notes.md');
      assert.ok(notes.chunk_count >= 1);
      assert.equal(notes.workspace_id, 'default');
      assert.equal(stored.find((d) => d.name === 'scan.pdf').summary, '[Binary Document: scan.pdf, type: application/pdf]');
      assert.notEqual(stored[0].id, stored[1].id);
      assert.equal(await page.getByTestId('stat-stars').textContent(), '10 Stars');
      // The summary is shown as text, not markup.
      await docsList(page).filter({ hasText: 'Ship the <b>release</b>' }).waitFor();

      await page.reload();
      await openLibrary(page);
      assert.equal(await docsList(page).count(), 2);
      await page.getByRole('button', { name: 'General Knowledge (2)' }).waitFor();

      // Search runs on the page's own ranking.
      await page.getByPlaceholder('Search "General Knowledge"...').fill('plan release');
      await page.getByRole('button', { name: 'Search', exact: true }).click();
      await page.getByLabel('Search results').getByText('notes.md (Chunk #1)').waitFor();
      await page.getByLabel('Search results').getByText('Match: 100.0%').waitFor();
    });
  });

  it('deleting in one workspace leaves the records of the others; folder indexing needs the desktop', async () => {
    const stored = [
      { ...indexedDoc(1, 'a.md', 10), path: 'rag://default/a.md' },
      { ...indexedDoc(2, 'b.md', 20), workspace_id: 'coding' },
    ];
    await withPage({ shell: false, storage: { ...ACCEPTED, quorvane_library_docs: JSON.stringify(stored) } }, async ({ page }) => {
      await openLibrary(page);
      page.on('dialog', (d) => d.accept());
      await page.getByRole('button', { name: 'Remove a.md' }).click();
      await statusShown(page, 'Removed "a.md" from memory.');
      assert.deepEqual((await storedDocs(page)).map((d) => d.name), ['b.md']);
      await page.getByRole('button', { name: /^Code & Engineering/ }).click();
      await docsList(page).filter({ hasText: 'b.md' }).waitFor();
      assert.equal(await page.evaluate(() => localStorage.getItem('quorvane_active_rag_workspace')), 'coding');

      await page.getByPlaceholder('New workspace name...').fill('  Tax & Legal 2024!! ');
      await page.getByRole('button', { name: '+ Workspace' }).click();
      await statusShown(page, 'Created isolated RAG workspace "Tax & Legal 2024!!"');
      await page.getByRole('button', { name: 'Tax & Legal 2024!! (0)' }).waitFor();
      assert.equal(await page.evaluate(() => localStorage.getItem('quorvane_active_rag_workspace')), 'tax-legal-2024');
      assert.equal(await page.getByPlaceholder('Search "Tax & Legal 2024!!"...').count(), 1);

      await page.getByPlaceholder('Folder or Repo path (respects .gitignore)...').fill('/src/repo');
      await page.getByRole('button', { name: 'Index Folder' }).click();
      await statusShown(page, 'Folder indexing note: Browser preview mode');
    });
  });

  it('stored lists of the wrong shape fall back without breaking the view', async () => {
    const storage = {
      ...ACCEPTED,
      quorvane_library_docs: JSON.stringify([{ id: 'x' }, 7, indexedDoc(3, 'good.md', 5)]),
      quorvane_rag_workspaces: '{"not":"a list"}',
      quorvane_quorvane_team_brain_v1: JSON.stringify({ role: 42 }),
    };
    await withPage({ shell: false, storage }, async ({ page }) => {
      await openLibrary(page);
      assert.equal(await docsList(page).count(), 1);
      await page.getByRole('button', { name: 'General Knowledge (1)' }).waitFor();
    });
  });

  it('a refused storage write shows the notice', async () => {
    await withPage({ shell: false, storage: ACCEPTED }, async ({ page, context }) => {
      await openLibrary(page);
      await page.evaluate(() => {
        const original = Storage.prototype.setItem;
        Storage.prototype.setItem = function (key, value) {
          if (key === 'quorvane_library_docs') throw new DOMException('full', 'QuotaExceededError');
          return original.call(this, key, value);
        };
      });
      await page.getByTestId('library-file-input').setInputFiles([{ name: 'n.txt', mimeType: 'text/plain', buffer: Buffer.from('x') }]);
      await page.getByText(STORAGE_FULL).waitFor();
      void context;
    });
  });
});

describe('knowledge library in the shell', () => {
  it('loads, uploads, searches and indexes through the commands with their exact arguments', async () => {
    const stored = indexedDoc(11, 'spec.md', 1200);
    const bridge = {
      answers: {
        list_rag_workspaces_cmd: [{ id: 'default', name: 'General Knowledge', description: 'd', doc_count: 5 }, { id: 'coding', name: 'Code', description: 'c', doc_count: 3 }],
        fetch_workspace_documents_cmd: [stored],
        ingest_workspace_document_cmd: indexedDoc(12, 'big.txt', 250000),
        query_rag_workspace_cmd: [{ chunk_id: 4, doc_id: 11, doc_name: 'spec.md', workspace_id: 'default', chunk_index: 2, content: 'chunk <i>text</i>', score: 0.4567 }],
        index_directory_with_gitignore_cmd: 3,
      },
    };
    const storage = { ...ACCEPTED, quorvane_library_docs: JSON.stringify([{ ...stored, id: 99 }]) };
    await withPage({ storage, bridge }, async ({ page, calls }) => {
      await openLibrary(page);
      // The store's record and the page's record of the same name and size are listed once.
      assert.equal(await docsList(page).count(), 1);
      await page.getByRole('button', { name: 'General Knowledge (1)' }).waitFor();
      await page.getByRole('button', { name: 'Code (3)' }).waitFor();

      await page.getByTestId('library-file-input').setInputFiles([{ name: 'big.txt', mimeType: 'text/plain', buffer: Buffer.from('z'.repeat(250000)) }]);
      await statusShown(page, 'Successfully indexed 1 document into local vector memory!');
      const ingest = (await calls()).find((c) => c.cmd === 'ingest_workspace_document_cmd');
      assert.equal(ingest.args.content.length, 100000);
      assert.deepEqual({ ...ingest.args, content: undefined }, { workspaceId: 'default', name: 'big.txt', content: undefined, sizeBytes: 250000 });

      await page.getByPlaceholder('Search "General Knowledge"...').fill('  architecture  ');
      await page.getByRole('button', { name: 'Search', exact: true }).click();
      await page.getByText('Match: 45.7%').waitFor();
      await page.getByText('chunk <i>text</i>').waitFor();

      await page.getByPlaceholder('Folder or Repo path (respects .gitignore)...').fill(' /home/me/repo ');
      await page.getByRole('button', { name: 'Index Folder' }).click();
      await statusShown(page, 'Indexed 3 source/doc files from "/home/me/repo" (respecting .gitignore)!');

      const list = await calls();
      assert.deepEqual(list.find((c) => c.cmd === 'fetch_workspace_documents_cmd').args, { workspaceId: 'default' });
      assert.deepEqual(list.find((c) => c.cmd === 'query_rag_workspace_cmd').args, { workspaceId: 'default', query: 'architecture', topK: 4 });
      assert.deepEqual(list.find((c) => c.cmd === 'index_directory_with_gitignore_cmd').args, { workspaceId: 'default', dirPath: '/home/me/repo' });
    });
  });

  it('a notice coming and going, short or long, leaves the search and folder fields where they are', async () => {
    const bridge = { hold: ['index_directory_with_gitignore_cmd'] };
    await withPage({ storage: ACCEPTED, bridge }, async ({ page }) => {
      await openLibrary(page);
      // On every change of the page: the view's notice and where the two fields are in the view at that moment.
      await page.evaluate(() => {
        const samples = [];
        window.__fieldSamples = samples;
        const sample = () => {
          const section = document.querySelector('section[aria-label="Workspaces"]');
          const view = section.parentElement.getBoundingClientRect();
          const box = (input) => {
            const { x, y, height } = input.getBoundingClientRect();
            return { x: x - view.x, y: y - view.y, height };
          };
          const [search, folder] = [...section.querySelectorAll('input[type="text"]')].filter((input) => input.placeholder !== 'New workspace name...');
          const notice = section.parentElement.querySelector(':scope > [role="status"]')?.textContent ?? '';
          const next = JSON.stringify({ notice, search: box(search), folder: box(folder) });
          if (samples.at(-1) !== next) samples.push(next);
        };
        sample();
        new MutationObserver(sample).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
      });
      const samples = async () => (await page.evaluate(() => window.__fieldSamples)).map((text) => JSON.parse(text));
      // Shown, then cleared by the view.
      const cameAndWent = async (text) =>
        eventually(async () => {
          const notices = (await samples()).map((s) => s.notice);
          const shown = notices.indexOf(text);
          return shown >= 0 && notices.slice(shown + 1).includes('');
        });

      await page.getByTestId('library-file-input').setInputFiles([{ name: 'a.txt', mimeType: 'text/plain', buffer: Buffer.from('alpha') }]);
      await cameAndWent('Successfully indexed 1 document into local vector memory!');

      // A notice longer than a line: the folder's failure with a long cause.
      const cause = `Folder indexing stopped after 12 new documents: The disk is full: /home/${'very-long-folder-name/'.repeat(12)}.quorvane has no room left (No space left on device); free some space and try again.`;
      await page.getByPlaceholder('Folder or Repo path (respects .gitignore)...').fill('/home/me/repo');
      await page.getByRole('button', { name: 'Index Folder' }).click();
      await eventually(() => page.evaluate(() => window.__heldBridge('index_directory_with_gitignore_cmd') === 1));
      await page.evaluate((text) => window.__releaseBridge('index_directory_with_gitignore_cmd', text, true), cause);
      await cameAndWent(`Folder indexing note: ${cause}`);

      const seen = await samples();
      const place = ({ search, folder }) => ({ search, folder });
      assert.equal(new Set(seen.map((s) => JSON.stringify(place(s)))).size, 1, JSON.stringify(seen, null, 1));
    });
  });

  it('inside the shell a refused delete shows the error and keeps the row', async () => {
    const bridge = { answers: { fetch_workspace_documents_cmd: [indexedDoc(21, 'keep.md', 10)] }, reject: ['delete_indexed_document_cmd'] };
    await withPage({ storage: ACCEPTED, bridge }, async ({ page, calls }) => {
      await openLibrary(page);
      page.on('dialog', (d) => {
        assert.equal(d.message(), 'Remove "keep.md" from local AI memory?');
        void d.accept();
      });
      await page.getByRole('button', { name: 'Remove keep.md' }).click();
      await statusShown(page, 'Could not remove "keep.md": delete_indexed_document_cmd failed in the stand-in');
      assert.equal(await docsList(page).count(), 1);
      assert.deepEqual((await calls()).find((c) => c.cmd === 'delete_indexed_document_cmd').args, { id: 21 });
    });
  });

  it('reloads when a document is ingested elsewhere and follows the saved team configuration', async () => {
    await withPage({ storage: ACCEPTED }, async ({ page, commands }) => {
      await openLibrary(page);
      const fetches = async () => (await commands()).filter((c) => c === 'fetch_workspace_documents_cmd').length;
      const before = await fetches();
      await page.evaluate(() => window.dispatchEvent(new CustomEvent('quorvane_rag_updated', { detail: { id: 1 } })));
      await eventually(async () => (await fetches()) === before + 1);
      await page.evaluate(() =>
        window.dispatchEvent(new CustomEvent('quorvane-team-brain-changed', { detail: { role: 'satellite', teamName: 'Ops', hubUrl: 'http://hub', shareKnowledge: true } })),
      );
      await page.getByText('🛰️ Raro Zerov Sync Active').waitFor();
      await page.getByRole('button', { name: '🏢 Raro Zerov' }).click();
      await page.getByText('Connected as Employee Satellite to http://hub. Sync shared company docs or publish updates back to the Hub.').waitFor();
    });
  });

  it('asks in the chat about a star or a document', async () => {
    const bridge = { answers: { fetch_workspace_documents_cmd: [indexedDoc(31, 'design.md', 10)] } };
    await withPage({ storage: ACCEPTED, bridge }, async ({ page }) => {
      await openLibrary(page);
      await page.getByLabel('Star details').getByRole('button', { name: 'Ask in AI Chat' }).click();
      const input = page.getByPlaceholder('Ask Quorvane (Shift+Enter for new line)');
      await eventually(async () =>
        (await input.inputValue()) ===
        'Can you analyze the document "design.md" and summarize its core architecture and relevance to our sovereign AI node? Summary on file: "About design.md"',
      );
    });
  });
});

describe('Raro Zerov panel against the real team hub', { skip: bridgeBinary() ? false : BRIDGE_MISSING }, () => {
  let backend;
  let port;
  before(async () => {
    // The hub answers cross-origin requests for the page origins it is told of: here the test server's.
    backend = startQuorvaneBridge({ QUORVANE_TEAM_HUB_ORIGINS: harness.server.origin });
    port = await freePort();
    const started = await backend.call('start_team_hub_cmd', { port, teamName: 'Ops Team', teamPin: 'PIN-OK' });
    assert.equal(started.ok?.running, true, JSON.stringify(started));
  });
  after(async () => {
    await backend?.call('stop_team_hub_cmd');
    await backend?.close();
  });

  const hubConfig = (pin) => JSON.stringify({ role: 'hub', teamName: 'Ops Team', hubPort: port, teamPin: pin, shareKnowledge: true });

  it('publishes summaries, syncs them back, and shows outside text as text', async () => {
    const docs = [indexedDoc(41, 'alpha.md', 10, { summary: '<img src=x onerror=alert(1)>' }), indexedDoc(42, 'beta.rs', 20)];
    const storage = { ...ACCEPTED, quorvane_node_name: '<b>Eve</b>', quorvane_quorvane_team_brain_v1: hubConfig(' PIN-OK ') };
    await withPage({ storage, bridge: { answers: { fetch_workspace_documents_cmd: docs } } }, async ({ page }) => {
      await openLibrary(page);
      await page.getByText('🏢 Raro Zerov Hub', { exact: true }).waitFor();
      await page.getByText(`Hosting Raro Zerov Hub on LAN port ${port}. Publish local workspace docs so employees can query them.`).waitFor();
      await page.getByRole('button', { name: '⬆ Publish Local Docs' }).click();
      await page.getByText(/^✓ Published 2 doc\(s\) to Raro Zerov Hub \(\d+ total\)\.$/).waitFor();
      await page.getByRole('button', { name: '⬇ Sync from Hub' }).click();
      await page.getByText(/^✓ Synced \d+ shared document\(s\) from "Ops Team"\.$/).waitFor();
      await page.getByTestId('shared-doc').filter({ hasText: 'alpha.md' }).getByText('By <b>Eve</b>').waitFor();
    });
    const snapshot = await fetch(`http://127.0.0.1:${port}/team/snapshot`, { headers: { 'X-Team-Pin': 'PIN-OK' } }).then((r) => r.json());
    const alpha = snapshot.docs.find((d) => d.name === 'alpha.md');
    assert.deepEqual({ ...alpha, updated_at: undefined }, { author: '<b>Eve</b>', content: '<img src=x onerror=alert(1)>', id: '41', name: 'alpha.md', updated_at: undefined });
  });

  it('a wrong PIN is refused by the hub', async () => {
    const storage = { ...ACCEPTED, quorvane_quorvane_team_brain_v1: hubConfig('WRONG') };
    await withPage({ storage }, async ({ page }) => {
      await openLibrary(page);
      await page.getByRole('button', { name: '⬆ Publish Local Docs' }).click();
      await page.getByText('✕ HTTP 401', { exact: true }).waitFor();
      await page.getByRole('button', { name: '⬇ Sync from Hub' }).click();
      await page.getByText('✕ HTTP 401', { exact: true }).waitFor();
    });
  });

  it('an empty workspace publishes no documents and reports the hub total', async () => {
    const storage = { ...ACCEPTED, quorvane_quorvane_team_brain_v1: hubConfig('PIN-OK') };
    await withPage({ storage, bridge: { answers: { fetch_workspace_documents_cmd: [] } } }, async ({ page }) => {
      await openLibrary(page);
      await page.getByRole('button', { name: '⬆ Publish Local Docs' }).click();
      await page.getByText(/^✓ Published 0 doc\(s\) to Raro Zerov Hub \(\d+ total\)\.$/).waitFor();
    });
  });
});

describe('Raro Zerov roles', () => {
  it('solo offers the two roles; a satellite hub on another desktop is refused by the policy', async () => {
    const storage = { ...ACCEPTED, quorvane_quorvane_team_brain_v1: JSON.stringify({ role: 'solo', teamName: 'T', shareKnowledge: true }) };
    await withPage(
      { shell: false, storage },
      async ({ page }) => {
        await openLibrary(page);
        await page.getByRole('button', { name: '🏢 Raro Zerov' }).click();
        await page.getByText('You are currently in Solo Mode.', { exact: false }).waitFor();
        await page.getByRole('button', { name: '🛰️ Connect to Office Hub' }).click();
        await page.getByText('Switched to Satellite mode. Enter your Office Hub URL in Settings or below.').waitFor();
        const saved = await page.evaluate(() => JSON.parse(localStorage.getItem('quorvane_quorvane_team_brain_v1')));
        assert.equal(saved.role, 'satellite');
        assert.equal(saved.shareKnowledge, true);
        await page.getByText('🛰️ Raro Zerov Sync Active').waitFor();
        // The example hub address is plain HTTP to another machine: the policy blocks it.
        await page.getByRole('button', { name: '⬇ Sync from Hub' }).click();
        await page.getByText(/^✕ /).waitFor();
      },
      { allowViolations: true },
    );
  });
});

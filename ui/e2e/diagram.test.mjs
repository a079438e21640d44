// RoruZazoduz in the office suite: templates, adding and connecting nodes, dragging to the bounds,
// the inspector, zoom, the three exports with hostile labels, bad stored documents and a full storage.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { eventually, startHarness, statusShown } from './harness.mjs';
import { STORAGE_FULL_TEXT, download, failWrites, readKey } from './officeKit.mjs';
import { viewCalls, withView } from './viewsKit.mjs';

let harness;
before(async () => {
  harness = await startHarness();
});
after(async () => {
  await harness?.close();
});

const KEY = 'quorvane_roruzazoduz_doc_v1';
// The suite's heading shows before the tool's module is in: wait for the canvas.
const diagram = (options, body) =>
  withView(harness, { path: '/?popout=diagram-maker', heading: 'RozeVazavi', ...options }, async (session) => {
    await session.page.getByRole('img', { name: 'Diagram canvas' }).waitFor();
    await body(session);
  });
const canvas = (page) => page.getByRole('img', { name: 'Diagram canvas' });
const nodeIds = (page) => canvas(page).locator('[data-node]').evaluateAll((nodes) => nodes.map((n) => n.getAttribute('data-node')));
const edgeIds = (page) => canvas(page).locator('[data-edge]').evaluateAll((edges) => edges.map((e) => e.getAttribute('data-edge')));
const inspectorFoot = (page) => page.getByRole('complementary', { name: 'Inspector' }).getByText(/^Auto-saved locally/);
const tool = (page, text) => ({ waitFor: () => statusShown(page, `✓ ${text}`) });

describe('RoruZazoduz', () => {
  it('loads a template, adds, connects and drags nodes, and stores each change', async () => {
    await diagram({}, async (session) => {
      const { page } = session;
      assert.deepEqual(await nodeIds(page), ['n1', 'n2', 'n3', 'n4', 'n5']);
      assert.equal(await inspectorFoot(page).textContent(), 'Auto-saved locally (5 nodes • 5 edges)');
      assert.equal(await page.getByLabel('Node Label').inputValue(), 'Browser / Desktop Client');

      await page.getByLabel('Templates').selectOption('blank');
      await tool(page, 'Loaded "Untitled Diagram"').waitFor();
      assert.equal(await page.getByLabel('Templates').inputValue(), '');
      assert.equal(JSON.parse(await readKey(page, KEY)).title, 'Untitled Diagram');

      await page.getByRole('button', { name: '▭ Process Block' }).click();
      assert.deepEqual(await nodeIds(page), ['b1', 'b2', 'n-3-2']);
      assert.equal(await canvas(page).locator('[data-node="n-3-2"]').getAttribute('transform'), 'translate(210, 200)');
      assert.equal(await page.getByLabel('Node Label').inputValue(), 'Process Step 3');

      await page.getByRole('button', { name: '↗ Connect Nodes' }).click();
      await page.getByLabel('Arrow label').fill('  Then  ');
      // The new node overlaps the start node's lower right; press its free corner.
      await canvas(page).locator('[data-node="b1"]').click({ position: { x: 25, y: 15 } });
      await page.getByRole('button', { name: 'Click Target Node...' }).waitFor();
      await canvas(page).locator('[data-node="n-3-2"]').click();
      await tool(page, 'Connected nodes').waitFor();
      assert.deepEqual(await edgeIds(page), ['be1', 'e-2-3']);
      assert.equal(await page.getByLabel('Connector Label').inputValue(), 'Then');
      await page.getByRole('button', { name: '↗ Connect Nodes' }).waitFor();

      // Dragged past the top-left corner, a node stops at (12, 12).
      const node = canvas(page).locator('[data-node="b2"]');
      const box = await node.boundingBox();
      const area = await canvas(page).boundingBox();
      await page.mouse.move(box.x + 30, box.y + 30);
      await page.mouse.down();
      await page.mouse.move(area.x + 20, area.y + 20, { steps: 5 });
      await page.mouse.move(area.x + 1, area.y + 1, { steps: 5 });
      await page.mouse.up();
      assert.equal(await node.getAttribute('transform'), 'translate(12, 12)');
      await eventually(async () => {
        const doc = JSON.parse(await readKey(page, KEY));
        return doc.nodes.find((n) => n.id === 'b2').x === 12 && doc.edges.length === 2;
      });

      // Zoom stays between 60% and 150%.
      for (let i = 0; i < 6; i++) await page.getByRole('button', { name: 'Zoom out' }).click();
      assert.equal(await page.getByLabel('Zoom', { exact: true }).textContent(), '60%');
      assert.equal(await canvas(page).getAttribute('width'), '636');
      for (let i = 0; i < 12; i++) await page.getByRole('button', { name: 'Zoom in' }).click();
      assert.equal(await page.getByLabel('Zoom', { exact: true }).textContent(), '150%');
      assert.equal(await canvas(page).getAttribute('height'), '780');

      // Deleting a node takes its edges along; clicking the empty canvas clears the selection.
      await canvas(page).locator('[data-node="b1"]').click({ position: { x: 25, y: 15 } });
      await page.getByRole('button', { name: 'Delete Node' }).click();
      assert.deepEqual(await edgeIds(page), []);
      await canvas(page).locator('[data-node="b2"]').click();
      await canvas(page).click({ position: { x: 1500, y: 700 } });
      await page.getByText('Click any node or arrow to edit labels, shapes, or colors.', { exact: false }).waitFor();
      assert.deepEqual(await viewCalls(session), []);
    });
  });

  it('exports Mermaid, JSON and SVG with hostile labels kept as text', async () => {
    const doc = {
      title: 'Q3 Plan: Final!',
      nodes: [
        { id: 'a-1', label: '<script>window.__xss=1</script> "quoted"', shape: 'decision', x: 40, y: 40, color: '#e11d48' },
        { id: 'b', label: 'Store', shape: 'database', x: 400, y: 40, color: '#334155' },
      ],
      edges: [
        { id: 'e1', from: 'a-1', to: 'b', label: 'say "yes"' },
        { id: 'e2', from: 'b', to: 'gone', label: '' },
      ],
    };
    await diagram({ storage: { [KEY]: JSON.stringify(doc) } }, async (session) => {
      const { page } = session;
      await session.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: harness.server.origin });
      assert.deepEqual(await edgeIds(page), ['e1'], 'an edge without its end is not drawn');
      await page.getByRole('button', { name: 'Copy Mermaid' }).click();
      await tool(page, 'Copied Mermaid syntax').waitFor();
      assert.equal(
        await page.evaluate(() => navigator.clipboard.readText()),
        `flowchart LR\n  a_1{"<script>window.__xss=1</script> 'quoted'"}\n  b[("Store")]\n  a_1 -->|"say 'yes'"| b\n  b --> gone`,
      );

      const json = await download(page, () => page.getByRole('button', { name: 'Export JSON' }).click());
      assert.equal(json.name, 'q3-plan-final-.roruzazoduz.json');
      assert.equal(json.type, 'application/json');
      assert.equal(json.text, JSON.stringify(doc, null, 2));
      await tool(page, 'Exported RoruZazoduz JSON').waitFor();

      const svg = await download(page, () => page.getByRole('button', { name: 'Export SVG' }).click());
      assert.equal(svg.name, 'q3-plan-final-.svg');
      assert.equal(svg.type, 'image/svg+xml;charset=utf-8');
      assert.match(svg.text, /^<svg [^>]*xmlns="http:\/\/www\.w3\.org\/2000\/svg"/);
      assert.match(svg.text, /viewBox="0 0 1060 520"/);
      assert.match(svg.text, /width="1060" height="520"/);
      // The canvas shows the first 24 characters of a label, as text.
      assert.ok(svg.text.includes('&lt;script&gt;window.__xss=1&lt;/</text>'), 'the label is escaped text');
      assert.ok(!svg.text.includes('<script'), svg.text);
      assert.match(svg.text, /var\(--text-main\)/);
      await tool(page, 'Exported SVG diagram').waitFor();
      assert.equal(await page.evaluate(() => window.__xss ?? null), null);
    });
  });

  it('keeps what is usable of a bad stored document and reports a full storage', async () => {
    const bad = {
      title: 7,
      nodes: [{ id: 'ok', label: 'Fine', shape: 'cloud', x: 100, y: 100, color: 'javascript:alert(1)' }, { id: 'ok', label: 'twin', x: 1, y: 1 }, { id: 'nox', label: 'x' }, null],
      edges: 'none',
    };
    await diagram({ storage: { [KEY]: JSON.stringify(bad) } }, async ({ page }) => {
      assert.deepEqual(await nodeIds(page), ['n1', 'n2', 'n3', 'n4', 'n5'], 'no edges list: the template');
    });
    await diagram({ storage: { [KEY]: JSON.stringify({ ...bad, edges: [{ id: 'e', from: 'ok', to: 'ok' }] }) } }, async ({ page }) => {
      assert.deepEqual(await nodeIds(page), ['ok']);
      assert.equal(await page.getByLabel('Shape', { exact: true }).inputValue(), 'process');
      assert.equal(await page.getByLabel('Diagram Title').inputValue(), '');
      await failWrites(page, [KEY]);
      await page.getByRole('button', { name: '◇ Decision Gate' }).click();
      await page.getByRole('alert').filter({ hasText: STORAGE_FULL_TEXT }).waitFor();
      assert.deepEqual(await nodeIds(page), ['ok', 'n-2-2']);
    });
    await diagram({ storage: { [KEY]: '{"nodes": [' } }, async ({ page }) => {
      assert.deepEqual(await nodeIds(page), ['n1', 'n2', 'n3', 'n4', 'n5']);
    });
  });
});

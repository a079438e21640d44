// ZuraDezazu in the production build under the real policy: formulas, fill drags with the mouse,
// resizing, CSV in and out, templates, stored keys and bad stored values.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { eventually, startHarness, statusShown } from './harness.mjs';
import { download, expectToast, failWrites, pickFile, readKey, STORAGE_FULL_TEXT, stored, textFile, withOffice } from './officeKit.mjs';

let harness;
before(async () => {
  harness = await startHarness();
});
after(async () => {
  await harness?.close();
});

const cell = (page, address) => page.getByLabel(address, { exact: true });
const grid = (page) => page.getByRole('table', { name: 'Spreadsheet grid' });
/** A cell's text: the selected cell is a text field, the others show their text. */
const value = (page, address) => cell(page, address).evaluate((el) => (el.tagName === 'INPUT' ? el.value : el.textContent));

async function applyIn(page, address, formula) {
  await cell(page, address).click();
  await page.getByLabel('Formula').fill(formula);
  await page.getByRole('button', { name: 'Apply' }).click();
}

/** Drags the selected cell's fill handle to the middle of `address`. */
async function fillTo(page, address) {
  const handle = await page.getByLabel('Fill handle').boundingBox();
  const target = await cell(page, address).boundingBox();
  await page.mouse.move(handle.x + handle.width / 2, handle.y + handle.height / 2);
  await page.mouse.down();
  await page.mouse.move(target.x + target.width / 2, target.y + target.height / 2, { steps: 4 });
  await page.mouse.up();
}

const storedGrid = async (page) => JSON.parse(await readKey(page, 'quorvane_office_sheet_grid'));

describe('ZuraDezazu', () => {
  it('applies formulas with our own evaluator under the real policy', async () => {
    await withOffice(harness, { tool: 'spreadsheet' }, async ({ page }) => {
      await applyIn(page, 'L10', '=SUM(B2:B5)');
      assert.equal(await value(page, 'L10'), '88.50');
      await page.getByText('✓ Formula: SUM = 88.50').waitFor();
      await applyIn(page, 'L11', '=average(d2:d3)');
      assert.equal(await value(page, 'L11'), '1.00');
      const table = [
        ['=(1+2)*3', '7'],
        ['=2+3*4', '14'],
        ['=1/0', '#ERROR!'],
        ['=abc', '#ERROR!'],
        ['=1**2', '#ERROR!'],
        ['=((4', '4'],
        ['=-2--3', '1'],
        [`=${'9'.repeat(400)}`, '#ERROR!'],
        ['just text', 'just text'],
      ];
      for (const [formula, expected] of table) {
        await applyIn(page, 'L12', formula);
        await eventually(async () => (await value(page, 'L12')) === expected);
      }
      await eventually(async () => (await storedGrid(page))[11][11] === 'just text');
      await page.getByText('✓ Result = 1').waitFor();
    });
  });

  it('fills series down and across with the mouse; a diagonal drag does nothing', async () => {
    const rows = [['Id', 'Date', 'Qty', 'Formula'], ['Node-007', '2026-11-30', '-3', '=SUM(A1:A3)']];
    await withOffice(harness, { tool: 'spreadsheet', storage: { quorvane_office_sheet_grid: stored(rows) } }, async ({ page }) => {
      await cell(page, 'A2').click();
      await fillTo(page, 'A5');
      await expectToast(page, 'Autofilled 3 rows');
      assert.deepEqual(await Promise.all(['A3', 'A4', 'A5'].map((a) => value(page, a))), ['Node-008', 'Node-009', 'Node-010']);
      await cell(page, 'B2').click();
      await fillTo(page, 'B3');
      await eventually(async () => (await value(page, 'B3')) === '2026-12-01');
      await cell(page, 'C2').click();
      await fillTo(page, 'C4');
      await eventually(async () => (await value(page, 'C4')) === '-1');
      await cell(page, 'D2').click();
      await fillTo(page, 'E2');
      await expectToast(page, 'Autofilled 1 columns');
      assert.equal(await value(page, 'E2'), '=SUM(B1:B3)');
      await cell(page, 'D2').click();
      await fillTo(page, 'D3');
      await eventually(async () => (await value(page, 'D3')) === '=SUM(A2:A4)');

      const before = await storedGrid(page);
      await cell(page, 'A2').click();
      await fillTo(page, 'C6');
      assert.deepEqual(await storedGrid(page), before);
      assert.equal(await value(page, 'C6'), '');
    });
  });

  it('resizes columns and rows within their limits and stores the sizes', async () => {
    await withOffice(harness, { tool: 'spreadsheet' }, async ({ page }) => {
      const drag = async (label, dx, dy) => {
        const box = await page.getByLabel(label, { exact: true }).boundingBox();
        await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
        await page.mouse.down();
        await page.mouse.move(box.x + box.width / 2 + dx, box.y + box.height / 2 + dy, { steps: 5 });
        await page.mouse.up();
      };
      await drag('Resize column A', -300, 0);
      await grid(page).getByText('60px').waitFor();
      await drag('Resize column B', 1000, 0);
      await grid(page).getByText('600px').waitFor();
      await drag('Resize row 1', 0, -50);
      await drag('Resize row 2', 0, 500);
      await eventually(async () => (await readKey(page, 'quorvane_office_sheet_row_heights')) === '{"0":26,"1":300}');
      assert.equal(await readKey(page, 'quorvane_office_sheet_col_widths'), '{"0":60,"1":600}');
      assert.equal(Math.round((await cell(page, 'A2').boundingBox()).height), 300);
    });
  });

  it('draws every column at its width and copies a selected cell into the formula field', async () => {
    const storage = { quorvane_office_sheet_col_widths: stored({ 0: 60, 1: 600 }) };
    await withOffice(harness, { tool: 'spreadsheet', storage }, async ({ page }) => {
      const widthOf = async (address) => Math.round((await cell(page, address).boundingBox()).width);
      // A2 is a plain cell, A1 the selected text field: both fill their column.
      for (const [address, expected] of [['A1', 60], ['A2', 60], ['B2', 600], ['C2', 130]]) {
        assert.ok(Math.abs((await widthOf(address)) - expected) <= 2, `${address} is ${await widthOf(address)} px, not ${expected}`);
      }
      const handle = await page.getByLabel('Resize column C', { exact: true }).boundingBox();
      await page.mouse.move(handle.x + handle.width / 2, handle.y + handle.height / 2);
      await page.mouse.down();
      await page.mouse.move(handle.x + handle.width / 2 + 70, handle.y + handle.height / 2, { steps: 5 });
      await page.mouse.up();
      await grid(page).getByText('200px').waitFor();
      await eventually(async () => Math.abs((await widthOf('C2')) - 200) <= 2);

      // The first selection (A1 at start) and every later one show the cell's text.
      const formula = page.getByLabel('Formula');
      assert.equal(await formula.inputValue(), 'Workstation Identifier');
      for (const [address, text] of [['B2', '24.0'], ['A1', 'Workstation Identifier'], ['A7', 'TOTALS / SUMMARY'], ['C9', '']]) {
        await cell(page, address).click();
        await eventually(async () => (await formula.inputValue()) === text);
      }
    });
  });

  it('imports CSV through the bar, exports it quoted, and loads templates at their own size', async () => {
    const csv = '\uFEFFName,"Note",Qty\r\n\r\n"Widget, large",3\n  \nGadget,"say ""hi""",5,extra\n';
    await withOffice(harness, { tool: 'spreadsheet' }, async ({ page }) => {
      await grid(page).waitFor();
      await pickFile(page, () => page.getByRole('button', { name: '📂 Open' }).click(), [textFile('Stock List.v2.csv', csv, 'text/csv')]);
      await eventually(async () => (await page.getByPlaceholder('Spreadsheet Name').inputValue()) === 'Stock List.v2');
      const expected = [['Name', 'Note', 'Qty'], ['Widget', 'large', '3'], ['Gadget', 'say ""hi""', '5', 'extra']];
      await eventually(async () => JSON.stringify(await storedGrid(page)) === JSON.stringify(expected));
      assert.equal(await value(page, 'D3'), 'extra', 'a ragged row keeps its cells');
      assert.equal(await value(page, 'D1'), '');

      const file = await download(page, () => page.getByRole('button', { name: 'Export CSV' }).click());
      assert.equal(file.name, 'stock_list.v2.csv');
      assert.equal(file.type, 'text/csv;charset=utf-8;');
      assert.equal(file.text, '"Name","Note","Qty"\n"Widget","large","3"\n"Gadget","say """"hi""""","5","extra"');

      await page.getByTitle('Load a pre-configured professional spreadsheet template').selectOption('pnl-model');
      await expectToast(page, '✓ Loaded spreadsheet template: Startup_P&L_and_Cashflow_Forecast');
      assert.equal(await grid(page).locator('thead th').count(), 7, '"#" and six columns');
      assert.equal((await storedGrid(page)).length, 9);
    });
  });

  it('saves a snapshot, sends Markdown to the knowledge base, sorts, and reports a full storage', async () => {
    const rows = [['Item', 'n'], ['a', '10'], ['b', 'x'], ['c', '9']];
    const storage = { quorvane_office_sheet_grid: stored(rows), quorvane_office_sheet_name: stored('Q1') };
    await withOffice(harness, { tool: 'spreadsheet', storage }, async ({ page, calls }) => {
      await grid(page).waitFor();
      await page.getByRole('button', { name: '💾 Save' }).click();
      await expectToast(page, 'Saved "Q1" spreadsheet');
      assert.equal(JSON.parse(await readKey(page, 'quorvane_sheet_Q1')).length, 20);
      await page.getByRole('button', { name: '🧠 Send to RAG' }).click();
      await expectToast(page, '✓ Successfully vectorized & indexed "Q1.md" into RAG memory!');
      const ingest = (await calls()).find((c) => c.cmd === 'ingest_document_data');
      assert.equal(ingest.args.name, 'Q1.md');
      assert.ok(ingest.args.content.startsWith('# Spreadsheet: Q1\n\n| Row | Item | n | Col C |'));
      assert.ok(ingest.args.content.includes('| 2 | a | 10 |'));

      await cell(page, 'B2').click();
      await page.getByRole('button', { name: '∑ Sum' }).click();
      await statusShown(page, 'Col B SUM: 19');  // a status that clears after 4 s
      await page.getByTitle('Sort Column A → Z (Ascending)').click();
      await expectToast(page, 'Sorted column B A→Z');
      const sorted = await storedGrid(page);
      assert.equal(sorted[0][1], 'n');
      assert.deepEqual(sorted.slice(-3).map((r) => r[1]), ['9', '10', 'x']);

      await failWrites(page, ['quorvane_office_sheet_', 'quorvane_sheet_']);
      await cell(page, 'A3').click();
      await cell(page, 'A3').fill('edited');
      await expectToast(page, STORAGE_FULL_TEXT);
      await page.getByRole('button', { name: '💾 Save' }).click();
      await expectToast(page, STORAGE_FULL_TEXT);
      assert.equal(await value(page, 'A3'), 'edited');
    });
  });

  it('falls back from stored values of the wrong shape and opens a long sheet at once', async () => {
    const storage = {
      quorvane_office_sheet_grid: stored({ rows: 3 }),
      quorvane_office_sheet_col_widths: stored({ 0: 'wide', 1: 200 }),
      quorvane_office_sheet_row_heights: stored(['x']),
      quorvane_office_sheet_zoom: stored('big'),
      quorvane_office_sheet_name: stored(['not', 'text']),
    };
    await withOffice(harness, { tool: 'spreadsheet', storage }, async ({ page }) => {
      assert.equal(await value(page, 'A2'), 'Yorn-Node-Zurich-01');
      await grid(page).getByText('200px').waitFor();
      assert.equal(await grid(page).getByText('130px').count(), 11);
      assert.equal(await page.getByPlaceholder('Spreadsheet Name').inputValue(), 'Compute_Node_Yield_Q4');
      await page.getByRole('button', { name: '100%' }).waitFor();
    });
    const long = Array.from({ length: 1000 }, (_, r) => Array.from({ length: 12 }, (_, c) => `r${r}c${c}`));
    await withOffice(harness, { tool: 'spreadsheet', storage: { quorvane_office_sheet_grid: stored(long) } }, async ({ page }) => {
      await cell(page, 'A1').waitFor();
      assert.ok((await grid(page).locator('tbody td').count()) < 12 * 100, 'only the rows in view are rendered');
      await page.evaluate(() => {
        const scroller = document.querySelector('[aria-label="Spreadsheet grid"]').parentElement;
        scroller.scrollTop = scroller.scrollHeight;
      });
      await cell(page, 'A1000').waitFor();
      assert.equal(await value(page, 'L1000'), 'r999c11');
    });
  });
});

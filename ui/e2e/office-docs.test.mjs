// VireZoda in the production build: stored keys, editing, exports, hostile HTML, files, RAG.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { eventually, pauseClock } from './harness.mjs';
import { assertInert, download, expectToast, failWrites, HOSTILE_HTML, pickFile, readKey, STORAGE_FULL_TEXT, stored, textFile, withOffice } from './officeKit.mjs';
import { startHarness } from './harness.mjs';

let harness;
before(async () => {
  harness = await startHarness();
});
after(async () => {
  await harness?.close();
});

const SURFACE = '[aria-label="Document body"]';
const surface = (page) => page.locator(SURFACE);

describe('VireZoda', () => {
  it('shows a long document from its start, adds the rest sanitised, and an early edit keeps all of it', async () => {
    // Hostile markup near the start, in the middle and at the end of 1,000 paragraphs.
    const paragraphs = Array.from({ length: 1000 }, (_, i) => `<p>Paragraph ${i + 1} of the long brief.</p>${[0, 500, 999].includes(i) ? HOSTILE_HTML : ''}`);
    const storage = { quorvane_office_doc_content: stored(paragraphs.join('')) };
    const count = (page) => surface(page).locator('p', { hasText: /^Paragraph \d+ of the long brief\.$/ }).count();
    await withOffice(harness, { tool: 'document-editor', storage, parsesHostile: true }, async ({ page }) => {
      await surface(page).getByText('Paragraph 1000 of the long brief.').waitFor();
      assert.equal(await count(page), 1000);
      await assertInert(page, SURFACE);
    });
    await withOffice(harness, { tool: 'spreadsheet', storage, parsesHostile: true }, async ({ page }) => {
      // Held timers: the rest cannot arrive by itself, so the edit meets a partly drawn surface.
      await page.getByLabel('Spreadsheet grid').waitFor();
      await page.clock.install();
      await pauseClock(page);
      await page.getByRole('button', { name: 'Docs', exact: true }).click();
      await surface(page).getByText('Paragraph 1 of the long brief.').waitFor();
      assert.ok((await count(page)) < 1000, 'the first paint holds the start only');
      await surface(page).getByText('Paragraph 1 of the long brief.').click();
      await page.keyboard.press('Home');
      await page.keyboard.type('Edited: ');
      assert.equal(await count(page), 999);
      await assertInert(page, SURFACE);
      const content = await eventually(async () => {
        const value = JSON.parse((await readKey(page, 'quorvane_office_doc_content')) ?? 'null');
        return value?.includes('<p>Edited: Paragraph 1 of') && value;
      });
      assert.equal(content.match(/of the long brief\./g).length, 1000);
      assert.ok(content.indexOf('Paragraph 999 of') < content.indexOf('Paragraph 1000 of'), 'in order');
    });
  });

  it('shows the seeded brief, stores typed HTML under the doubled keys, and shows it again after a reload', async () => {
    await withOffice(harness, { tool: 'document-editor' }, async ({ page }) => {
      await surface(page).locator('h2', { hasText: 'Executive Abstract' }).waitFor();
      assert.equal(await surface(page).locator('strong').count(), 3);
      assert.equal(await page.getByPlaceholder('Document Title').inputValue(), 'Executive Research Brief & Architecture');
      await surface(page).locator('h2').click();
      await page.keyboard.press('End');
      await page.keyboard.type(' Edited');
      const content = await eventually(async () => {
        const value = JSON.parse((await readKey(page, 'quorvane_office_doc_content')) ?? 'null');
        return value?.includes('Executive Abstract Edited</h2>') && value;
      });
      assert.ok(content.startsWith('<h2>'), 'HTML after the first edit');
      for (const key of ['title', 'content', 'fontFamily', 'fontSize', 'lineHeight', 'textAlign', 'zoom']) {
        assert.ok(await readKey(page, `quorvane_office_doc_${key}`), key);
        assert.match(await readKey(page, `quorvane_office_doc_${key}_last_saved`), /^\d{4}-\d\d-\d\dT/);
      }
      await page.reload();
      await surface(page).locator('h2', { hasText: 'Executive Abstract Edited' }).waitFor();
    });
  });

  it('counts words and characters, finds, zooms within 50 to 200 and polishes', async () => {
    const storage = { quorvane_office_doc_content: stored('# A\ntext   \n\n\n\n- b'), quorvane_office_doc_title: stored('Counts') };
    await withOffice(harness, { tool: 'document-editor', storage }, async ({ page }) => {
      await page.getByText('5 words').waitFor();
      await page.getByText('~1 min read • 18 chars').waitFor();
      await page.getByRole('button', { name: '🔍 Find' }).click();
      await page.getByPlaceholder('Search in document...').fill('B');
      await page.getByText('1 matches found').waitFor();
      await page.getByRole('button', { name: 'Close find' }).click();
      assert.equal(await page.getByPlaceholder('Search in document...').count(), 0);
      for (let i = 0; i < 8; i++) await page.getByTitle('Zoom In (+)').click();
      await page.getByTitle('Reset Zoom to 100%').filter({ hasText: '200%' }).waitFor();
      await page.getByTitle('Reset Zoom to 100%').click();
      for (let i = 0; i < 3; i++) await page.getByTitle('Zoom Out (-)').click();
      await page.getByTitle('Reset Zoom to 100%').filter({ hasText: '55%' }).waitFor();
      await page.getByTitle('Zoom Out (-)').click();
      await page.getByTitle('Reset Zoom to 100%').filter({ hasText: '50%' }).waitFor();
      await page.getByRole('button', { name: '✦ AI Polish' }).click();
      await eventually(async () => JSON.parse(await readKey(page, 'quorvane_office_doc_content')) === '# A\n\ntext\n\n- b');

      await page.getByRole('button', { name: '📄 New' }).click();
      await page.getByText('0 words').waitFor();
      await page.getByText('~0 min read • 0 chars').waitFor();
      assert.equal(await surface(page).innerHTML(), '<p><br></p>');
    });
  });

  it('exports Word with a byte-order mark and HTML, named by the title rule', async () => {
    const storage = { quorvane_office_doc_title: stored('My Q3 Report'), quorvane_office_doc_content: stored('<p>Hello <b>there</b></p>\n\nNext') };
    await withOffice(harness, { tool: 'document-editor', storage }, async ({ page }) => {
      await surface(page).getByText('Hello').waitFor();
      const word = await download(page, () => page.getByRole('button', { name: 'Word (.docx)' }).click());
      assert.equal(word.name, 'my_q3_report.doc');
      assert.equal(word.type, 'application/msword');
      assert.deepEqual([...word.bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf]);
      assert.ok(word.text.includes('xmlns:w="urn:schemas-microsoft-com:office:word"'));
      assert.ok(word.text.includes('<h1>My Q3 Report</h1><p>Hello <b>there</b></p><p></p>Next</body>'));
      const html = await download(page, () => page.getByRole('button', { name: 'HTML', exact: true }).click());
      assert.deepEqual([html.name, html.type, html.text], ['my_q3_report.html', 'text/html', '<p>Hello <b>there</b></p>\n\nNext']);
    });
  });

  it('keeps hostile stored content inert on the surface and out of exports', async () => {
    const storage = { quorvane_office_doc_content: stored(HOSTILE_HTML), quorvane_office_doc_title: stored('<img src=/xss-probe-title>') };
    await withOffice(harness, { tool: 'document-editor', storage, parsesHostile: true }, async ({ page }) => {
      await surface(page).getByText('Safe').waitFor();
      await assertInert(page, SURFACE);
      assert.equal(await surface(page).locator('a[href="https://example.com/ok"][rel="noopener noreferrer"]').count(), 1);
      for (const button of ['Word (.docx)', 'HTML']) {
        const file = await download(page, () => page.getByRole('button', { name: button, exact: true }).click());
        const body = file.text.slice(file.text.indexOf('<body>') + 1);
        assert.doesNotMatch(body, /<script|<img|<iframe|<object|<embed|<form|<style|onerror|onclick|javascript:|url\(/i, button);
      }
    });
  });

  it('sanitises pasted HTML and opened HTML files', async () => {
    await withOffice(harness, { tool: 'document-editor', parsesHostile: true }, async ({ page }) => {
      await surface(page).locator('h2').waitFor();
      await surface(page).locator('h2').click();
      await page.evaluate((html) => {
        const data = new DataTransfer();
        data.setData('text/html', html);
        data.setData('text/plain', 'fallback');
        document.querySelector('[aria-label="Document body"]').dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
      }, HOSTILE_HTML);
      await surface(page).getByText('styled').waitFor();
      await assertInert(page, SURFACE);
      await eventually(async () => !/onerror|<script/i.test(JSON.parse(await readKey(page, 'quorvane_office_doc_content'))));

      await pickFile(page, () => page.getByRole('button', { name: '📂 Open' }).click(), [textFile('Hostile Page.v1.html', `<h1>Opened</h1>${HOSTILE_HTML}`, 'text/html')]);
      await surface(page).locator('h1', { hasText: 'Opened' }).waitFor();
      assert.equal(await page.getByPlaceholder('Document Title').inputValue(), 'Hostile Page.v1');
      await assertInert(page, SURFACE);
      assert.doesNotMatch(JSON.parse(await readKey(page, 'quorvane_office_doc_content')), /<script|onerror|<iframe/i);

      await pickFile(page, () => page.getByRole('button', { name: '📂 Open' }).click(), [textFile('plan.md', '## Plan\n- <b>not bold</b>', 'text/markdown')]);
      await surface(page).locator('h2', { hasText: 'Plan' }).waitFor();
      assert.equal(await surface(page).locator('li').textContent(), '<b>not bold</b>');
    });
  });

  it('inserts a task around the selection, runs the rich-text commands and loads templates', async () => {
    const storage = { quorvane_office_doc_content: stored('<p>alpha beta</p>') };
    await withOffice(harness, { tool: 'document-editor', storage }, async ({ page }) => {
      await surface(page).getByText('alpha beta').waitFor();
      await page.evaluate(() => {
        const text = document.querySelector('[aria-label="Document body"] p').firstChild;
        const range = document.createRange();
        range.setStart(text, 6);
        range.setEnd(text, 10);
        getSelection().removeAllRanges();
        getSelection().addRange(range);
      });
      await page.getByTitle('Insert Checklist Task (- [ ])').click();
      await eventually(async () => (await surface(page).innerText()).includes('- [ ] beta'));
      assert.ok(!(await surface(page).innerText()).includes('Action item'));

      await page.evaluate(() => {
        const range = document.createRange();
        range.selectNodeContents(document.querySelector('[aria-label="Document body"]'));
        getSelection().removeAllRanges();
        getSelection().addRange(range);
      });
      await page.getByTitle('Bold Selection (Ctrl+B)').click();
      await surface(page).locator('b').first().waitFor();
      await page.getByTitle('Align center').click();
      await eventually(async () => JSON.parse(await readKey(page, 'quorvane_office_doc_textAlign')) === 'center');
      assert.equal(await surface(page).evaluate((el) => el.style.textAlign), 'center');

      await page.getByTitle('Insert a pre-built professional document template').selectOption('meeting-notes');
      await expectToast(page, '✓ Loaded template: Engineering & Architecture Sync Minutes');
      await surface(page).locator('h1', { hasText: 'Engineering & Architecture Sync Minutes' }).waitFor();
      assert.equal(await page.getByTitle('Insert a pre-built professional document template').inputValue(), '');
    });
  });

  it('saves a snapshot, sends the document to the knowledge base, and reports a full storage', async () => {
    const bridge = { answers: { ingest_document_data: { id: 7, name: 'Brief.md' } } };
    const storage = { quorvane_office_doc_title: stored('Brief'), quorvane_office_doc_content: stored('## Budget plan\nline') };
    await withOffice(harness, { tool: 'document-editor', storage, bridge }, async ({ page, calls }) => {
      await surface(page).locator('h2').waitFor();
      await page.getByRole('button', { name: '💾 Save' }).click();
      await expectToast(page, 'Saved "Brief" to local workspace');
      assert.equal(await readKey(page, 'quorvane_doc_Brief'), '## Budget plan\nline');
      await page.getByRole('button', { name: '🧠 Send to RAG' }).click();
      await expectToast(page, '✓ Successfully vectorized & indexed "Brief.md" into RAG memory!');
      const ingest = (await calls()).find((c) => c.cmd === 'ingest_document_data');
      assert.deepEqual(ingest.args, { name: 'Brief.md', content: '## Budget plan\nline', sizeBytes: 19 });

      await failWrites(page, ['quorvane_doc_', 'quorvane_office_doc_']);
      await page.getByRole('button', { name: '💾 Save' }).click();
      await expectToast(page, STORAGE_FULL_TEXT);
      await page.getByTitle('Font Size').selectOption('18px');
      await expectToast(page, STORAGE_FULL_TEXT);
      assert.equal(await surface(page).evaluate((el) => el.style.fontSize), '18px');
    });
  });

  it('falls back from stored values of the wrong shape', async () => {
    const storage = {
      quorvane_office_doc_title: '42',
      quorvane_office_doc_content: '{"html":"x"}',
      quorvane_office_doc_fontFamily: stored('Comic Sans; background: url(/xss-probe-font)'),
      quorvane_office_doc_fontSize: stored('9000px'),
      quorvane_office_doc_lineHeight: stored('tall'),
      quorvane_office_doc_textAlign: stored('sideways'),
      quorvane_office_doc_zoom: stored(5000),
    };
    await withOffice(harness, { tool: 'document-editor', storage }, async ({ page }) => {
      await surface(page).locator('h2', { hasText: 'Executive Abstract' }).waitFor();
      assert.equal(await page.getByPlaceholder('Document Title').inputValue(), 'Executive Research Brief & Architecture');
      const style = await surface(page).evaluate((el) => [el.style.fontFamily, el.style.fontSize, el.style.lineHeight, el.style.textAlign]);
      assert.deepEqual(style, ['"Times New Roman", Times, serif', '12px', '1.6', 'left']);
      await page.getByTitle('Reset Zoom to 100%').filter({ hasText: '100%' }).waitFor();
    });
  });
});

// The office suite's frame (modes, strip, file-action bar, maximise, pop-out, toast) and the PDF studio.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { ACCEPTED, eventually, openPage, pauseClock, startHarness } from './harness.mjs';
import { download, expectToast, failWrites, pickFile, readKey, STORAGE_FULL_TEXT, stored, textFile, toastText, withOffice } from './officeKit.mjs';

let harness;
before(async () => {
  harness = await startHarness();
});
after(async () => {
  await harness?.close();
});

const OFFICE_LABELS = ['Tasks', 'Calendar', 'Mail', 'Docs', 'Sheets', 'Diagram', 'PDF', 'Teams', 'Slides', 'Database', 'Browser'];

/** Records every "rozevazavi-file-action" the page sends. */
const recordFileActions = (page) =>
  page.evaluate(() => {
    window.__fileActions = [];
    window.addEventListener('rozevazavi-file-action', (e) => window.__fileActions.push(e.detail));
  });

describe('suite frame', () => {
  it('reaches its three modes from the sidebar, and offers the eleven office tools in order', async () => {
    const session = await openPage(harness, { storage: { ...ACCEPTED, quorvane_workspace_mode: 'full' } });
    try {
      const { page } = session;
      const tree = page.locator('.workspace-tree-pane');
      await tree.getByRole('button', { name: 'RozeVazavi', exact: true }).click();
      await page.getByRole('heading', { name: 'RozeVazavi', exact: true }).waitFor();
      await page.getByText('Local documents, spreadsheets, tasks, encrypted mail, and private browser.').waitFor();
      const strip = page.getByRole('navigation', { name: 'Office tools' }).getByRole('button');
      assert.deepEqual(await strip.allTextContents(), OFFICE_LABELS);
      await tree.getByRole('button', { name: 'Automations', exact: true }).click();
      await page.getByRole('heading', { name: 'Workflows & Automations', level: 1 }).waitFor();
      await page.getByText('Agents & Automation', { exact: true }).waitFor();
      assert.equal(await page.getByRole('navigation', { name: 'Office tools' }).count(), 0);
      await tree.getByRole('button', { name: 'Rorozar Odirer', exact: true }).click();
      await page.getByRole('heading', { name: 'Rorozar Odirer', level: 1 }).waitFor();
      await page.getByText('Media Provenance & Security', { exact: true }).waitFor();
      assert.deepEqual(session.errors, []);
    } finally {
      await session.close();
    }
  });

  it('a pop-out of a tool outside the office strip shows the document editor', async () => {
    await withOffice(harness, { tool: 'creator-shield' }, async ({ page }) => {
      await page.getByPlaceholder('Document Title').waitFor();
      assert.equal(await page.getByRole('button', { name: 'Docs', exact: true }).getAttribute('aria-pressed'), 'true');
    });
  });

  it('keeps the sheet selection and zoom, and the unsaved document, across tool switches', async () => {
    await withOffice(harness, { tool: 'spreadsheet' }, async ({ page }) => {
      await page.getByLabel('C4', { exact: true }).click();
      await page.getByRole('button', { name: '🔍+' }).click();
      await page.getByRole('button', { name: 'Docs', exact: true }).click();
      await page.getByPlaceholder('Document Title').fill('Draft kept');
      await page.getByRole('button', { name: 'Sheets', exact: true }).click();
      assert.equal(await page.getByLabel('Selected cell').textContent(), 'C4');
      await page.getByRole('button', { name: '115%' }).waitFor();
      await page.getByRole('button', { name: 'Docs', exact: true }).click();
      assert.equal(await page.getByPlaceholder('Document Title').inputValue(), 'Draft kept');
    });
  });

  it('sends the file-action event to tools without their own file handling, with its toasts', async () => {
    await withOffice(harness, { tool: 'teams' }, async ({ page }) => {
      await recordFileActions(page);
      await page.getByRole('button', { name: '📄 New' }).click();
      await expectToast(page, 'Started new teams workspace');
      await pickFile(page, () => page.getByRole('button', { name: '📂 Open' }).click(), [textFile('notes.json', '{"a":1}', 'application/json')]);
      await expectToast(page, 'Opened "notes.json" in teams');
      assert.equal(await page.locator('#rozevazavi-universal-open-input').inputValue(), '');
      await page.getByRole('button', { name: '💾 Save' }).click();
      await expectToast(page, 'Saved teams snapshot locally');
      assert.deepEqual(await page.evaluate(() => window.__fileActions), [
        { tool: 'teams', action: 'new' },
        { tool: 'teams', action: 'open', name: 'notes.json', content: '{"a":1}' },
        { tool: 'teams', action: 'save' },
      ]);
      // The same file can be chosen again.
      await pickFile(page, () => page.getByRole('button', { name: '📂 Open' }).click(), [textFile('notes.json', '{"a":2}', 'application/json')]);
      await eventually(async () => (await page.evaluate(() => window.__fileActions.length)) === 4);

      // The editor and the sheet handle the bar themselves: no event.
      await page.getByRole('button', { name: 'Docs', exact: true }).click();
      await page.getByPlaceholder('Document Title').waitFor();
      await page.getByRole('button', { name: '📄 New' }).click();
      await expectToast(page, 'Started new document-editor workspace');
      assert.equal(await page.getByPlaceholder('Document Title').inputValue(), 'Untitled Document');
      await page.getByRole('button', { name: 'Sheets', exact: true }).click();
      await page.getByRole('button', { name: '📄 New' }).click();
      await expectToast(page, 'Started new spreadsheet workspace');
      assert.deepEqual((await page.evaluate(() => window.__fileActions)).slice(4), [{ tool: 'spreadsheet', action: 'new' }]);
    });
  });

  it('a new toast replaces the previous one together with its timer', async () => {
    const session = await openPage(harness, { storage: ACCEPTED, path: '/?popout=teams' });
    try {
      const { page } = session;
      await page.clock.install();
      await page.reload();
      await pauseClock(page);
      await page.getByRole('button', { name: '📄 New' }).click();
      await expectToast(page, 'Started new teams workspace');
      await page.clock.runFor(2000);
      await page.getByRole('button', { name: '💾 Save' }).click();
      await expectToast(page, 'Saved teams snapshot locally');
      await page.clock.runFor(1000);
      assert.equal(await toastText(page), 'Saved teams snapshot locally', 'the first timer must not clear the second toast');
      await page.clock.runFor(1600);
      await eventually(async () => (await page.getByRole('status').filter({ hasText: '✨' }).count()) === 0);
    } finally {
      await session.close();
    }
  });

  it('maximises over the window and restores with Escape only while maximised', async () => {
    await withOffice(harness, { tool: 'slide-decks' }, async ({ page }) => {
      const frame = page.locator('.dashboard-view');
      await page.keyboard.press('Escape');
      assert.equal(await frame.evaluate((el) => getComputedStyle(el).position), 'static');
      await page.getByRole('button', { name: '⛶ Maximize' }).click();
      assert.deepEqual(await frame.evaluate((el) => [getComputedStyle(el).position, getComputedStyle(el).zIndex]), ['fixed', '9990']);
      await page.getByTitle('Restore view (Esc)').waitFor();
      await page.keyboard.press('Escape');
      await page.getByRole('button', { name: '⛶ Maximize' }).waitFor();
      await page.getByRole('button', { name: '⛶ Maximize' }).click();
      await page.getByRole('button', { name: '🗗 Restore (Esc)' }).click();
      assert.equal(await frame.evaluate((el) => getComputedStyle(el).position), 'static');
    });
  });

  it('pops the current tool out into a named 1360 × 880 window showing that tool', async () => {
    await withOffice(harness, { tool: 'slide-decks' }, async ({ page, context }) => {
      await page.evaluate(() => {
        window.__opened = [];
        window.open = (...args) => (window.__opened.push(args), null);
      });
      const before = Date.now();
      await page.getByRole('button', { name: '↗ Pop Out' }).click();
      const [[url, name, features]] = await page.evaluate(() => window.__opened);
      assert.equal(new URL(url).searchParams.get('popout'), 'slide-decks');
      assert.match(name, /^quorvane_slide-decks_\d+$/);
      assert.ok(Number(name.split('_').at(-1)) >= before);
      assert.equal(features, 'width=1360,height=880,menubar=no,toolbar=no,location=no,status=no');
      const popout = await context.newPage();
      await popout.goto(url);
      await popout.getByPlaceholder('Presentation Title').waitFor();
      await popout.close();
      for (const [label, id] of [['Docs', 'document-editor'], ['Sheets', 'spreadsheet'], ['PDF', 'pdf-viewer'], ['Tasks', 'tasks']]) {
        await page.getByRole('button', { name: label, exact: true }).click();
        await page.getByRole('button', { name: '↗ Pop Out' }).click();
        const [address, windowName] = (await page.evaluate(() => window.__opened)).at(-1);
        assert.equal(new URL(address).searchParams.get('popout'), id);
        assert.match(windowName, new RegExp(`^quorvane_${id}_\\d+$`));
      }
    });
  });

  it('shows the storage-full notice in its toast when a change cannot be stored', async () => {
    await withOffice(harness, { tool: 'document-editor' }, async ({ page }) => {
      await failWrites(page, ['quorvane_office_doc_']);
      await page.getByPlaceholder('Document Title').fill('Will not fit');
      await expectToast(page, STORAGE_FULL_TEXT);
      assert.equal(await page.getByPlaceholder('Document Title').inputValue(), 'Will not fit', 'the change stays in the view');
    });
  });
});

/** Waits for the PDF studio's own toast. */
const pdfToast = (page, text) => page.getByRole('status', { name: 'PDF studio status' }).filter({ hasText: text }).waitFor();

const PDF_BYTES = Buffer.from('%PDF-1.4\n1 0 obj<</Type/Catalog>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n');

describe('PDF studio', () => {
  it('previews only PDF files, in a frame whose object URL is revoked on new', async () => {
    await withOffice(harness, { tool: 'pdf-viewer' }, async ({ page }) => {
      await page.getByLabel('PDF blueprint').waitFor();
      const open = () => page.getByRole('button', { name: '📂 Open' }).click();
      await pickFile(page, open, [textFile('evil.html', '<script>window.__xss=1</script>', 'text/html')]);
      await page.getByLabel('PDF blueprint').waitFor();
      assert.equal(await page.locator('iframe').count(), 0, 'a file of another type is ignored');

      await page.getByLabel('Next page').click();
      await page.evaluate(() => {
        window.__objectUrls = [];
        window.__revoked = [];
        const create = URL.createObjectURL.bind(URL);
        const revoke = URL.revokeObjectURL.bind(URL);
        URL.createObjectURL = (blob) => {
          const url = create(blob);
          window.__objectUrls.push({ url, type: blob.type });
          return url;
        };
        URL.revokeObjectURL = (url) => (window.__revoked.push(url), revoke(url));
      });
      await pickFile(page, open, [{ name: 'Report.PDF', mimeType: 'application/pdf', buffer: PDF_BYTES }]);
      const src = await page.getByTitle('PDF Preview').getAttribute('src');
      assert.match(src, /^blob:/);
      assert.equal(await page.getByLabel('PDF file name').textContent(), 'Report.PDF');
      assert.equal(await page.getByLabel('Page counter').textContent(), '1 / 14');
      assert.deepEqual(await page.evaluate(() => window.__objectUrls), [{ url: src, type: 'application/pdf' }]);

      await page.getByRole('button', { name: '📄 New' }).click();
      await page.getByLabel('PDF blueprint').waitFor();
      assert.equal(await page.getByLabel('PDF file name').textContent(), 'Untitled_Document.pdf');
      await page.getByText('● Live Editable').waitFor();
      assert.deepEqual(await page.evaluate(() => window.__revoked), [src], 'the object URL is revoked');
    });
  });

  it('zoom, rotation and page stay within their bounds', async () => {
    await withOffice(harness, { tool: 'pdf-viewer' }, async ({ page }) => {
      for (let i = 0; i < 5; i++) await page.getByTitle('Zoom In').click();
      await page.getByTitle('Click to reset zoom').filter({ hasText: '200%' }).waitFor();
      await page.getByTitle('Click to reset zoom').click();
      for (let i = 0; i < 3; i++) await page.getByTitle('Zoom Out').click();
      await page.getByTitle('Click to reset zoom').filter({ hasText: '50%' }).waitFor();
      const rotations = [];
      for (let i = 0; i < 4; i++) {
        await page.getByTitle('Rotate 90 degrees').click();
        rotations.push(await page.getByLabel('PDF blueprint').evaluate((el) => el.style.transform));
      }
      assert.deepEqual(rotations.map((t) => t.match(/rotate\((\d+)deg\)/)[1]), ['90', '180', '270', '0']);
      await page.getByLabel('Previous page').click();
      assert.equal(await page.getByLabel('Page counter').textContent(), '1 / 14');
      for (let i = 0; i < 15; i++) await page.getByLabel('Next page').click();
      assert.equal(await page.getByLabel('Page counter').textContent(), '14 / 14');
      await page.getByText('Page 14 of 14').waitFor();
    });
  });

  it('converts the stored VireZoda document and saves escaped HTML', async () => {
    const storage = {
      quorvane_office_doc_title: stored('My  Brief <b>Notes</b>'),
      quorvane_office_doc_content: stored('<p>Body <img src="/xss-probe-pdf" onerror="window.__xss=1"></p>'),
    };
    await withOffice(harness, { tool: 'pdf-viewer', storage }, async ({ page }) => {
      await page.getByRole('button', { name: '🔄 Convert to PDF' }).click();
      const dialog = page.getByRole('dialog', { name: 'Convert Document to ZivoVIR' });
      await dialog.getByRole('button', { name: 'Convert VireZoda (Word Document)' }).click();
      await pdfToast(page, '✓ Converted DOCS into ZivoVIR!');
      assert.equal(await page.getByLabel('PDF file name').textContent(), 'My_Brief_<b>Notes</b>.pdf');
      assert.equal(await page.locator('article img').count(), 0);
      assert.equal(JSON.parse(await readKey(page, 'quorvane_office_pdf_name')), 'My_Brief_<b>Notes</b>.pdf');

      const saved = await download(page, () => page.getByRole('button', { name: '💾 Save' }).click(), () =>
        Promise.all([pdfToast(page, 'Saved modifications to My_Brief_<b>Notes</b>.pdf'), expectToast(page, 'Saved pdf-viewer snapshot locally')]),
      );
      // The browser replaces the angle brackets of the name.
      assert.match(saved.name, /^My_Brief_.b.Notes.\/?b._edited\.html$|^My_Brief_.*_edited\.html$/);
      assert.equal(saved.type, 'text/html');
      assert.ok(!saved.text.includes('<img') && !saved.text.includes('<b>'));
      assert.ok(saved.text.includes('&lt;img src=&quot;/xss-probe-pdf&quot;'));

      await page.getByRole('button', { name: '🔄 Convert to PDF' }).click();
      await dialog.getByRole('button', { name: 'Convert ZuraDezazu (Spreadsheet)' }).click();
      await pdfToast(page, '✓ Converted SHEETS into ZivoVIR!');
      const plain = await download(page, () => page.getByRole('button', { name: '💾 Save' }).click());
      assert.equal(plain.name, 'ZuraDezazu_Financial_Summary_edited.html');
    });
  });

  it('falls back field by field from stored values of the wrong shape, and edits in place', async () => {
    const storage = { quorvane_office_pdf_heading: '{"not":"text"}', quorvane_office_pdf_body: 'not json', quorvane_office_pdf_subtitle: stored('Kept subtitle') };
    await withOffice(harness, { tool: 'pdf-viewer', storage }, async ({ page }) => {
      await page.getByRole('heading', { name: 'The Quorvane Protocol' }).waitFor();
      await page.getByText('Kept subtitle').waitFor();
      await page.getByText('orchestrated by the Veltrim Node Router.', { exact: false }).waitFor();
      await page.getByRole('button', { name: '✏️ Edit PDF' }).click();
      await page.getByLabel('Heading').fill('Edited heading');
      await eventually(async () => JSON.parse(await readKey(page, 'quorvane_office_pdf_heading')) === 'Edited heading');
      assert.ok(await readKey(page, 'quorvane_office_pdf_footer_note_last_saved'));
      await failWrites(page, ['quorvane_office_pdf_']);
      await page.getByLabel('Body').fill('Not stored');
      await expectToast(page, STORAGE_FULL_TEXT);
      assert.equal(await page.getByLabel('Body').inputValue(), 'Not stored');
    });
  });
});

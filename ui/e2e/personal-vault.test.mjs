// Veziv Erodu (file records, notices that say what is kept, the exported note, share links, shredding)
// and governance (filters, votes that change no tally, new proposals).
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { startHarness, statusShown } from './harness.mjs';
import { download, expectStorageFull, failWrites, HOSTILE, readJson, sidebar, stored, withView } from './personalKit.mjs';

let harness;
before(async () => {
  harness = await startHarness();
});
after(async () => {
  await harness?.close();
});

const VAULT_KEY = 'quorvane_quorvane_drive_vault_files';
const file = (name, mimeType, size) => ({ name, mimeType, buffer: Buffer.alloc(size, 0x41) });
const table = (page) => page.getByRole('table', { name: 'Vault files' });
const rowOf = (page, name) => table(page).getByRole('row').filter({ hasText: name });
const notice = (page, text) => statusShown(page, text);
const openVault = async (page) => {
  await sidebar(page, 'Veziv Erodu');
  await page.getByRole('heading', { name: 'Veziv Erodu', level: 1 }).waitFor();
};

describe('Veziv Erodu', () => {
  it('records chosen and dropped files by name, size and type only, and says so', async () => {
    await withView(harness, {}, async ({ page }) => {
      await openVault(page);
      await page.getByText('12.6 MB /').waitFor();
      assert.equal(await page.getByLabel('Vault allocation').evaluate((el) => Math.round(parseFloat(el.style.width) * 100) / 100), 0.99);
      assert.equal((await readJson(page, VAULT_KEY)).length, 6, 'stored right after the first showing');

      const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.getByRole('button', { name: '＋ Upload & Encrypt' }).click()]);
      assert.equal(chooser.isMultiple(), true);
      await chooser.setFiles([file('invoice.pdf', 'application/pdf', 1_048_576), file('Invoice.pdf', 'application/pdf', 1_048_577), file('photo.png', 'image/png', 10), file('server.pem', 'application/x-pem-file', 3000)]);
      await notice(page, "Recorded 4 files in Veziv Erodu: names, sizes and content identifiers only; the files' contents are not kept.");
      const stored4 = (await readJson(page, VAULT_KEY)).slice(0, 4);
      assert.deepEqual(
        stored4.map((f) => [f.name, f.category, f.sizeFormatted, f.mimeType, f.isPinned, f.uploadedAt]),
        [
          ['invoice.pdf', 'invoices', '1024 KB', 'application/pdf', true, 'Just now'],
          ['Invoice.pdf', 'documents', '1.0 MB', 'application/pdf', true, 'Just now'],
          ['photo.png', 'media', '1 KB', 'image/png', true, 'Just now'],
          ['server.pem', 'keys', '3 KB', 'application/x-pem-file', true, 'Just now'],
        ],
      );
      for (const f of stored4) {
        assert.match(f.id, /^file-\d+-[0-3]$/);
        assert.match(f.ipfsCid, /^Qm[A-Za-z0-9]{44}$/);
        assert.ok(!JSON.stringify(f).includes('AAAA'), 'no file content is kept');
      }
      // The same file can be chosen again.
      assert.equal(await page.getByLabel('Choose files').inputValue(), '');

      // Dropping one file onto the view.
      const data = await page.evaluateHandle(() => {
        const transfer = new DataTransfer();
        transfer.items.add(new File(['x'.repeat(2048)], 'notes <b>v2</b>.txt', { type: '' }));
        return transfer;
      });
      const view = page.locator('.dashboard-view').filter({ has: page.getByRole('heading', { name: 'Veziv Erodu' }) });
      await view.dispatchEvent('dragenter', { dataTransfer: data });
      assert.match(await view.evaluate((el) => el.style.outline), /dashed/);
      await view.dispatchEvent('drop', { dataTransfer: data });
      await notice(page, 'Recorded "notes <b>v2</b>.txt" in Veziv Erodu: name, size and content identifier only; the file\'s contents are not kept.');
      assert.equal(await view.evaluate((el) => el.style.outline), 'none');
      await rowOf(page, 'notes <b>v2</b>.txt').waitFor();
      assert.deepEqual(((await readJson(page, VAULT_KEY))[0]), { ...(await readJson(page, VAULT_KEY))[0], sizeFormatted: '2 KB', mimeType: 'application/octet-stream', category: 'documents' });
      assert.equal(await table(page).locator('tbody b').count(), 0);
      await page.getByRole('button', { name: 'Documents (4)' }).click();
      await page.getByRole('button', { name: 'Finance & Sheets (3)' }).click();
      assert.equal(await table(page).locator('tbody tr').count(), 3);
    });
  });

  it('exports a text note named after the record, shares, pins and shreds after asking', async () => {
    const storage = {
      [VAULT_KEY]: stored([
        { id: 'file-a', name: 'Report.pdf', category: 'documents', sizeFormatted: '2 KB', sizeBytes: 2048, uploadedAt: 'Just now', encryptionAlgo: 'AES-256-GCM', ipfsCid: 'QmAbCdEfGhIjKlMnOpQrStUvWxYz0123456789abcdefgh', isPinned: true, mimeType: 'application/pdf', contentPreview: `Preview ${HOSTILE}` },
        { id: 'file-b', name: 'Empty.bin', category: 'keys', sizeFormatted: '1 KB', sizeBytes: 10, uploadedAt: 'Today', encryptionAlgo: 'MPC-Hardware-Sealed', ipfsCid: 'QmZz', isPinned: false, mimeType: 'application/octet-stream', contentPreview: '' },
        { id: 7, name: 'bad record' },
      ]),
    };
    await withView(harness, { storage }, async ({ page, context }) => {
      await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: harness.server.origin });
      await openVault(page);
      assert.equal(await table(page).locator('tbody tr').count(), 2, 'a record of the wrong shape is dropped');

      const note = await download(page, () => rowOf(page, 'Report.pdf').getByRole('button', { name: 'Decrypt' }).click());
      assert.deepEqual([note.name, note.type, note.text], ['Report.pdf.txt', 'text/plain', `Preview ${HOSTILE}`]);
      await notice(page, 'Decrypted and exported "Report.pdf" to Downloads');
      await rowOf(page, 'Empty.bin').getByRole('button', { name: 'View' }).click();
      const preview = page.getByRole('dialog', { name: 'Decrypted Local Preview' });
      await preview.getByText('○ Local Only').waitFor();
      const empty = await download(page, () => preview.getByRole('button', { name: '⬇️ Decrypt & Download File' }).click());
      assert.deepEqual([empty.name, empty.type, empty.text], ['Empty.bin.txt', 'text/plain', 'Decrypted content of Empty.bin\n\nCryptographic CID: QmZz\nDecryption Engine: Local Edge Hardware Key']);
      await preview.getByRole('button', { name: 'Close' }).click();

      await rowOf(page, 'Report.pdf').getByRole('button', { name: 'Share' }).click();
      const share = page.getByRole('dialog', { name: 'Zero-Knowledge P2P Link' });
      await share.getByText('https://ipfs.example.net/ipfs/QmAbCdEfGhIjKlMnOpQrStUvWxYz0123456789abcdefgh?exp=24h').waitFor();
      await share.getByLabel('Link Expiration Window').selectOption('1h');
      await share.getByRole('button', { name: 'Copy Link' }).click();
      await notice(page, 'Copied encrypted zero-knowledge share link!');
      assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'https://ipfs.example.net/ipfs/QmAbCdEfGhIjKlMnOpQrStUvWxYz0123456789abcdefgh?token=file-a&exp=1h');
      await rowOf(page, 'Report.pdf').getByRole('button', { name: 'Share' }).click();
      assert.equal(await share.getByLabel('Link Expiration Window').inputValue(), '1h', 'the window is kept while the view lives');
      await share.getByRole('button', { name: 'Close' }).click();

      await rowOf(page, 'Report.pdf').getByTitle('Click to copy full CID').click();
      await notice(page, 'Copied CID for "Report.pdf"');
      assert.equal(await rowOf(page, 'Report.pdf').getByTitle('Click to copy full CID').textContent(), 'QmAbCdEfGh...efgh'.replace('...efgh', '...cdefgh'));

      await rowOf(page, 'Report.pdf').getByTitle('Pinned to P2P network (Click to unpin)').click();
      await notice(page, 'Unpinned "Report.pdf" from P2P Swarm');
      await page.getByText('0 / 2 Pinned').waitFor();

      const asked = [];
      page.once('dialog', (d) => (asked.push(d.message()), d.dismiss()));
      await rowOf(page, 'Report.pdf').getByRole('button', { name: 'Shred' }).click();
      assert.deepEqual(asked, ['Are you sure you want to securely shred "Report.pdf"? This performs a 3-pass DoD cryptographic wipe and unpins all P2P shards.']);
      assert.equal(await table(page).locator('tbody tr').count(), 2, 'cancelling keeps the file');
      page.once('dialog', (d) => d.accept());
      await rowOf(page, 'Report.pdf').getByRole('button', { name: 'Shred' }).click();
      await notice(page, 'Shredded and permanently purged "Report.pdf"');
      assert.deepEqual((await readJson(page, VAULT_KEY)).map((f) => f.id), ['file-b']);

      await page.getByLabel('Search vault').fill('QMZZ');
      assert.equal(await table(page).locator('tbody tr').count(), 1);
      await page.getByLabel('Search vault').fill('nothing');
      await page.getByText('No files found in this category. Click ＋ Upload & Encrypt to add your first confidential document.').waitFor();

      await failWrites(page, [VAULT_KEY]);
      await page.getByLabel('Search vault').fill('');
      await rowOf(page, 'Empty.bin').getByTitle('Unpinned (Click to pin)').click();
      await expectStorageFull(page);
      await page.getByText('1 / 1 Pinned').waitFor();
    });
  });
});

const proposalTitles = (page) => page.locator('article h2').allTextContents();

describe('governance', () => {
  it('filters, records votes without changing tallies, and publishes proposals with the next id', async () => {
    await withView(harness, {}, async ({ page }) => {
      await sidebar(page, 'Governance');
      await page.getByRole('heading', { name: 'Governance', level: 1 }).waitFor();
      assert.deepEqual(await proposalTitles(page), ['Increase Block Rewards for Veltrim Oracles', 'Activate I2P Ghost Swarm Multi-Hop Subsidy']);
      assert.deepEqual(await page.getByRole('group', { name: 'Proposal filter' }).getByRole('button').allTextContents(), ['Active (2)', 'Passed (1)', 'All (3)']);
      await page.getByText('Votes Cast: 0 / 3 • Settled via Solana Anchor Governance').waitFor();
      assert.equal((await page.evaluate(() => JSON.parse(localStorage.getItem('quorvane_proposals')))).length, 3);

      const first = page.getByRole('article', { name: 'Increase Block Rewards for Veltrim Oracles' });
      const bar = () => first.getByRole('progressbar', { name: 'Yes share' }).evaluate((el) => el.style.width);
      const barBefore = await bar();
      await first.getByRole('button', { name: 'Vote NO (Reject)' }).click();
      await first.getByText('Vote Recorded: NO').waitFor();
      await first.getByRole('button', { name: 'Voted NO' }).waitFor();
      assert.equal(await bar(), barBefore);
      await first.getByText('74.2% YES').waitFor();
      await first.getByRole('button', { name: 'Vote YES (Support)' }).click();
      await first.getByText('Vote Recorded: YES').waitFor();
      await page.getByText('Votes Cast: 1 / 3').waitFor();
      assert.deepEqual((await page.evaluate(() => JSON.parse(localStorage.getItem('quorvane_proposals'))))[0], {
        id: 402,
        tag: 'PROPOSAL #402',
        title: 'Increase Block Rewards for Veltrim Oracles',
        description: 'Increase the block reward allocation for Veltrim Node validators from 10% to 12% to offset hosting and zero-knowledge prover hardware costs.',
        yesPercent: 74.2,
        noPercent: 25.8,
        quorumPercent: 68,
        status: 'active',
        userVote: 'yes',
      });

      await page.getByRole('button', { name: 'Passed (1)' }).click();
      await page.getByText('Proposal Passed & Enacted on Solana Mainnet (Anchor Program #8192)').waitFor();

      await page.getByRole('button', { name: '+ New Proposal' }).click();
      const form = page.getByRole('dialog', { name: 'Submit Governance Proposal' });
      await form.getByLabel('Proposal Title').fill('   ');
      await form.getByLabel('Summary & Rationale').fill('Something');
      await form.getByRole('button', { name: 'Publish Proposal' }).click();
      assert.equal((await page.evaluate(() => JSON.parse(localStorage.getItem('quorvane_proposals')))).length, 3);
      await form.getByLabel('Proposal Title').fill(`  ${HOSTILE}  `);
      await form.getByRole('button', { name: 'Publish Proposal' }).click();
      await page.getByRole('article', { name: HOSTILE }).getByText('PROPOSAL #404').waitFor();
      assert.equal(await page.locator('article img, article script, article b').count(), 0);
      assert.equal(await page.getByRole('button', { name: 'Active (3)' }).getAttribute('aria-pressed'), 'true');
      assert.deepEqual((await page.evaluate(() => JSON.parse(localStorage.getItem('quorvane_proposals'))))[0], {
        id: 404,
        tag: 'PROPOSAL #404',
        title: HOSTILE,
        description: 'Something',
        yesPercent: 100,
        noPercent: 0,
        quorumPercent: 12,
        status: 'active',
        userVote: 'yes',
      });
    });
  });

  it('starts from the defaults for a stored value of the wrong shape, gives the first proposal 401, and reports a full storage', async () => {
    await withView(harness, { storage: { quorvane_proposals: '{"proposals":1}' } }, async ({ page }) => {
      await sidebar(page, 'Governance');
      await page.getByRole('button', { name: 'All (3)' }).waitFor();
    });
    await withView(harness, { storage: { quorvane_proposals: '[]' } }, async ({ page }) => {
      await sidebar(page, 'Governance');
      await page.getByRole('button', { name: 'All (0)' }).waitFor();
      await failWrites(page, ['quorvane_proposals']);
      await page.getByRole('button', { name: '+ New Proposal' }).click();
      const form = page.getByRole('dialog', { name: 'Submit Governance Proposal' });
      await form.getByLabel('Proposal Title').fill('First');
      await form.getByLabel('Summary & Rationale').fill('Why');
      await form.getByRole('button', { name: 'Publish Proposal' }).click();
      await page.getByText('PROPOSAL #401').waitFor();
      await expectStorageFull(page);
    });
  });
});

// Rorozar Odirer: a shield run with the backend's proof hash (or the time-based one outside the shell),
// the unaltered download, the registration alert and a second image after a run.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { eventually, startHarness, statusShown } from './harness.mjs';
import { download, pickFile } from './officeKit.mjs';
import { viewCalls, withView } from './viewsKit.mjs';

let harness;
before(async () => {
  harness = await startHarness();
});
after(async () => {
  await harness?.close();
});

// A 1 × 1 PNG.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64');
const NOTE = 'Note: the image itself is not altered; the downloaded file is identical to the one you chose.';
const shield = (options, body) => withView(harness, { item: 'Rorozar Odirer', heading: 'Rorozar Odirer', ...options }, body);

async function choose(page, name, buffer = PNG) {
  await pickFile(page, () => page.getByText('Click to Select Artwork').click(), [{ name, mimeType: 'image/png', buffer }]);
  await page.getByRole('img', { name: 'Artwork preview' }).waitFor();
}

describe('Rorozar Odirer', () => {
  it('shields an image with the backend hash, downloads it unaltered and registers it', async () => {
    await shield({ bridge: { answers: { cleanse_dataset_vae: 'PoCD_SHA256_B_CLEANSED' } } }, async (session) => {
      const { page } = session;
      await page.getByText('Supported formats: PNG, JPG, WebP, TIFF (Processed 100% locally on device)').waitFor();
      await choose(page, 'artwork.png');
      await page.getByText('File: artwork.png').waitFor();
      await page.getByRole('button', { name: 'Aggressive' }).click();
      assert.equal(await page.getByRole('button', { name: 'Aggressive' }).getAttribute('aria-pressed'), 'true');
      await page.getByRole('button', { name: 'Apply Rorozar Odirer' }).click();
      // The progress shows for about a second: seen by the page's own record, whenever the test looks.
      await statusShown(page, /^Computing VAE Adversarial Perturbations\.\.\. \d+%$/);
      await page.getByText('🛡️ SHIELD APPLIED (ANTI-SCRAPE)').waitFor();
      await page.getByText('Proof-of-Clean-Data (PoCD): PoCD_SHA256_B_CLEANSED').waitFor();
      await page.getByText(NOTE).waitFor();
      assert.equal(await page.locator('.image-preview.protected').count(), 1);
      assert.deepEqual(await viewCalls(session), [{ cmd: 'cleanse_dataset_vae', args: { datasetPath: 'artwork.png' } }]);

      const file = await download(page, () => page.getByRole('button', { name: '💾 Download Cloaked Image' }).click());
      assert.equal(file.name, 'protected_artwork.png');
      assert.equal(file.type, 'image/png');
      assert.ok(file.bytes.equals(PNG), 'byte for byte the chosen file');

      const alerts = [];
      page.on('dialog', (d) => {
        alerts.push(d.message());
        void d.accept();
      });
      await page.getByRole('button', { name: 'Register Proof-of-Creation' }).click();
      await eventually(() => alerts.length === 1);
      assert.equal(alerts[0], 'Proof-of-Creation Timestamped!\n\nAsset: artwork.png\nHash: PoCD_SHA256_B_CLEANSED\nStatus: Registered on Quorvane P2P Ledger.');

      // A second image after a run starts afresh.
      await page.getByRole('button', { name: 'New Image' }).click();
      await choose(page, 'second <b>file</b>.png');
      await page.getByText('File: second <b>file</b>.png').waitFor();
      assert.equal(await page.getByText('🛡️ SHIELD APPLIED (ANTI-SCRAPE)').count(), 0);
      assert.equal(await page.getByText(/^Proof-of-Clean-Data/).count(), 0);
      await page.getByRole('button', { name: 'Apply Rorozar Odirer' }).waitFor();
    });
  });

  it('outside the desktop shell stands in a time-based hash', async () => {
    await shield({ shell: false }, async ({ page }) => {
      await choose(page, 'sketch.png');
      const before = Date.now();
      await page.getByRole('button', { name: 'Apply Rorozar Odirer' }).click();
      const line = page.getByText(/^Proof-of-Clean-Data \(PoCD\): /);
      await line.waitFor();
      const [, hex] = /^Proof-of-Clean-Data \(PoCD\): PoCD_SHA256_([0-9A-F]+)_PROTECTED$/.exec(await line.textContent());
      assert.ok(Math.abs(parseInt(hex, 16) - before) < 60_000);
      await page.getByText('🛡️ SHIELD APPLIED (ANTI-SCRAPE)').waitFor();
    });
  });
});

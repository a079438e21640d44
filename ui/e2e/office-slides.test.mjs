// RudaDoradu in the production build: the deck, presenting, outline import, export, pictures.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { eventually, pauseClock, startHarness } from './harness.mjs';
import { download, expectToast, failWrites, pickFile, readKey, STORAGE_FULL_TEXT, stored, textFile, withOffice } from './officeKit.mjs';

let harness;
before(async () => {
  harness = await startHarness();
});
after(async () => {
  await harness?.close();
});

const cards = (page) => page.getByRole('navigation', { name: 'Slides' }).getByRole('button', { name: /^Slide \d+/ });
const title = (page) => page.getByLabel('Slide title');
const storedSlides = async (page) => JSON.parse(await readKey(page, 'quorvane_office_deck_slides'));

describe('RudaDoradu', () => {
  it('adds and removes slides, moving the current one back, and never removes the last', async () => {
    await withOffice(harness, { tool: 'slide-decks' }, async ({ page }) => {
      await title(page).waitFor();
      assert.equal(await cards(page).count(), 4);
      await cards(page).nth(2).click();
      assert.equal(await title(page).inputValue(), 'Dira Vodivu & Weekly Open Models');
      await page.getByLabel('Remove slide 3').click();
      await page.getByText('Slide 2 of 3').waitFor();
      assert.equal(await title(page).inputValue(), 'Four Core Architectural Pillars');
      await cards(page).first().click();
      await page.getByLabel('Remove slide 1').click();
      await page.getByText('Slide 1 of 2').waitFor();
      await page.getByLabel('Remove slide 1').click();
      await page.getByText('Slide 1 of 1').waitFor();
      assert.equal(await page.getByLabel('Remove slide 1').count(), 0);
      await page.getByRole('button', { name: '+ Slide' }).click();
      await page.getByText('Slide 2 of 2').waitFor();
      assert.equal(await title(page).inputValue(), 'New Presentation Slide');
      await page.getByRole('button', { name: '+ Add Bullet' }).click();
      await eventually(async () => (await storedSlides(page))[1].bullets.at(-1) === 'New key milestone or point');
      assert.match((await storedSlides(page))[1].id, /^slide-\d+$/);
    });
  });

  it('presents full-window with a timer that restarts, and stops at the last slide', async () => {
    await withOffice(harness, { tool: 'slide-decks' }, async ({ page }) => {
      await title(page).waitFor();
      await page.clock.install();
      await pauseClock(page);
      await page.getByRole('button', { name: '▶ Present' }).click();
      const show = page.getByRole('dialog', { name: 'Presentation' });
      await show.getByText('PRESENTATION MODE • 0:00').waitFor();
      await page.clock.runFor(65_000);
      await show.getByText('PRESENTATION MODE • 1:05').waitFor();
      for (let i = 0; i < 5; i++) await show.getByRole('button', { name: 'Next ▶' }).click();
      await show.getByRole('heading', { name: 'The Sovereign Office Revolution' }).waitFor();
      await show.getByRole('button', { name: '◀ Prev' }).click();
      await show.getByText('Apache-2.0').waitFor();
      await show.getByRole('button', { name: '✕ Exit' }).click();
      await page.getByRole('button', { name: '▶ Present' }).click();
      await show.getByText('PRESENTATION MODE • 0:00').waitFor();
    });
  });

  it('imports an outline and exports an escaped deck whose arrow keys walk the slides', async () => {
    const outline = '# Intro\n## Why\n- fast\n---\n# <img src=/xss-probe-slide onerror="window.__xss=1">\nsub\n\n# Third\nsub three\n• dot';
    await withOffice(harness, { tool: 'slide-decks' }, async ({ page, context }) => {
      await title(page).waitFor();
      await pickFile(page, () => page.getByRole('button', { name: '📂 Open Outline' }).click(), [textFile('Q3 Plan.md', outline, 'text/markdown')]);
      await page.getByText('Slide 1 of 3').waitFor();
      assert.equal(await page.getByPlaceholder('Presentation Title').inputValue(), 'Q3 Plan');
      assert.deepEqual(await page.getByLabel('Bullet 1', { exact: true }).inputValue(), 'fast');
      assert.equal(await page.getByLabel('Slide subtitle').inputValue(), 'Why');
      const slides = await storedSlides(page);
      assert.deepEqual(slides.map((s) => s.id), ['slide-imp-0', 'slide-imp-1', 'slide-imp-2']);
      assert.deepEqual(slides[2].bullets, ['dot']);
      assert.deepEqual(slides[1].bullets, ['Key insight from imported outline']);

      const file = await download(page, () => page.getByRole('button', { name: 'Export (.html)' }).click());
      assert.deepEqual([file.name, file.type], ['q3_plan_presentation.html', 'text/html']);
      assert.ok(file.text.includes('&lt;img src=/xss-probe-slide onerror=&quot;window.__xss=1&quot;&gt;'));
      const viewer = await context.newPage();
      try {
        await viewer.route('**/*', (route) => route.abort());
        await viewer.setContent(file.text);
        const visible = () => viewer.locator('section.slide:not([hidden]) footer').textContent();
        assert.equal(await visible(), 'Slide 1 of 3 • Q3 Plan');
        for (let i = 0; i < 3; i++) await viewer.keyboard.press('ArrowRight');
        assert.equal(await visible(), 'Slide 3 of 3 • Q3 Plan');
        await viewer.keyboard.press('ArrowLeft');
        assert.equal(await visible(), 'Slide 2 of 3 • Q3 Plan');
        assert.equal(await viewer.evaluate(() => window.__xss ?? null), null);
        assert.equal(await viewer.locator('img').count(), 0);
      } finally {
        await viewer.close();
      }
    });
  });

  it('downscales an oversized picture before storing it, and reports a full storage', async () => {
    await withOffice(harness, { tool: 'slide-decks' }, async ({ page }) => {
      await title(page).waitFor();
      // A noisy 900 × 700 PNG is far above the limit.
      const png = Buffer.from(
        await page.evaluate(async () => {
          const canvas = document.createElement('canvas');
          canvas.width = 900;
          canvas.height = 700;
          const context = canvas.getContext('2d');
          const pixels = context.createImageData(canvas.width, canvas.height);
          for (let i = 0; i < pixels.data.length; i++) pixels.data[i] = (i * 2654435761) >>> 24;
          context.putImageData(pixels, 0, 0);
          const blob = await new Promise((resolve) => canvas.toBlob(resolve, 'image/png'));
          return [...new Uint8Array(await blob.arrayBuffer())];
        }),
      );
      assert.ok(png.length > 700_000, `${png.length} bytes`);
      await pickFile(page, () => page.getByTitle('Upload an image graphic to this slide').click(), [{ name: 'big.png', mimeType: 'image/png', buffer: png }]);
      await page.getByAltText('Slide graphic').waitFor();
      const image = (await storedSlides(page))[0].graphicImage;
      assert.ok(image.startsWith('data:image/') && image.length <= 500 * 1024, `${image.length} characters`);
      await page.getByTitle('Remove image').click();
      await eventually(async () => (await storedSlides(page))[0].graphicImage === undefined);

      await pickFile(page, () => page.getByTitle('Upload an image graphic to this slide').click(), [textFile('fake.png', 'not a picture', 'image/png')]);
      await expectToast(page, 'Could not use "fake.png" as a slide image.');

      await failWrites(page, ['quorvane_office_deck_', 'quorvane_deck_']);
      await title(page).fill('Too big to keep');
      await expectToast(page, STORAGE_FULL_TEXT);
      await page.getByTitle('Save presentation deck locally').click();
      await expectToast(page, STORAGE_FULL_TEXT);
      assert.equal(await title(page).inputValue(), 'Too big to keep');
    });
  });

  it('saves a snapshot and drops stored slides of the wrong shape', async () => {
    const storage = {
      quorvane_office_deck_title: stored('Board'),
      quorvane_office_deck_slides: stored([
        { id: 'a', title: 'Kept', subtitle: '', layout: 'kpi', bullets: ['x'], statValue: '42' },
        { id: 'b', title: 'Bad layout', subtitle: '', layout: 'spiral', bullets: [] },
        { id: 'c', title: 'Bad image', subtitle: '', layout: 'hero', bullets: [], graphicImage: 'https://example.com/x.png' },
        'junk',
      ]),
    };
    await withOffice(harness, { tool: 'slide-decks', storage }, async ({ page }) => {
      await page.getByText('Slide 1 of 1').waitFor();
      assert.equal(await page.getByLabel('KPI figure').inputValue(), '42');
      await page.getByTitle('Save presentation deck locally').click();
      await expectToast(page, 'Saved "Board" presentation deck');
      assert.equal(JSON.parse(await readKey(page, 'quorvane_deck_Board'))[0].title, 'Kept');
    });
    await withOffice(harness, { tool: 'slide-decks', storage: { quorvane_office_deck_slides: stored([]) } }, async ({ page }) => {
      await page.getByText('Slide 1 of 4').waitFor();
    });
  });
});

// The chat screen's layout across window sizes, themes and open panels: every top-bar control in
// view and not covered, the text area growing to 140 px, the model selector's label, legible
// selects, the welcome emblem. One screenshot per state is kept in e2e/.artifacts/.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { withChat } from './chatkit.mjs';
import { startHarness } from './harness.mjs';

const ARTIFACTS = new URL('./.artifacts/', import.meta.url);
mkdirSync(ARTIFACTS, { recursive: true });

let harness;
before(async () => {
  harness = await startHarness();
});
after(async () => {
  await harness?.close();
});

const VIEWPORTS = [
  { width: 960, height: 640 },
  { width: 1280, height: 850 },
  { width: 1600, height: 1000 },
];
const THEMES = ['dark', 'light'];
const PANELS = [
  { name: 'none', history: false, preview: false },
  { name: 'history', history: true, preview: false },
  { name: 'preview', history: false, preview: true },
  { name: 'both', history: true, preview: true },
];
const LONG_MODEL = 'Some-Very-Long-Model-Name-70B-Instruct-Q4_K_M';
const bridge = { answers: { get_system_ai_status_cmd: { models: [{ id: 'm1', name: LONG_MODEL, is_installed: true }] } } };

/** Each top-bar control: its label, whether it lies inside the viewport, and whether it is what a click at its centre hits. */
function topBarControls(page) {
  return page.evaluate(() => {
    const bar = document.querySelector('.chat-topbar');
    const controls = [...bar.querySelectorAll(':scope > button, :scope .ellipsis-select, :scope > .secure-badge')];
    return controls.map((el) => {
      const r = el.getBoundingClientRect();
      const inside = r.width > 0 && r.height > 0 && r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight;
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return { label: el.textContent.trim() || el.getAttribute('aria-label'), inside, uncovered: !!hit && (hit === el || el.contains(hit)) };
    });
  });
}

async function setPanels(page, panels) {
  const historyOpen = (await page.getByRole('button', { name: 'Hide History' }).count()) > 0;
  if (historyOpen !== panels.history) await page.locator('.chat-topbar').getByRole('button', { name: /History/ }).click();
  const previewOpen = (await page.getByRole('button', { name: '◫ Hide Preview' }).count()) > 0;
  if (previewOpen !== panels.preview) await page.locator('.chat-topbar').getByRole('button', { name: /Preview/ }).click();
  await page.locator('.history-panel').waitFor({ state: panels.history ? 'visible' : 'detached' });
  await page.locator('.side-preview-panel').waitFor({ state: panels.preview ? 'visible' : 'detached' });
}

async function textAreaHeights(page) {
  const area = page.getByLabel('Chat input').first();
  // A preview that floats over the conversation (no room beside it) may cover the field.
  await area.focus();
  await page.keyboard.type('line 1');
  const one = await area.evaluate((el) => el.getBoundingClientRect().height);
  for (let i = 2; i <= 7; i++) {
    await page.keyboard.press('Shift+Enter');
    await page.keyboard.type(`line ${i}`);
  }
  const seven = await area.evaluate((el) => ({ height: el.getBoundingClientRect().height, scrolls: el.scrollHeight > el.clientHeight }));
  await area.fill('');
  return { one, seven };
}

describe('chat layout', () => {
  for (const viewport of VIEWPORTS) {
    for (const theme of THEMES) {
      it(`${viewport.width}×${viewport.height}, ${theme}: every top-bar control is in view and reachable with any panels open`, async () => {
        const storage = theme === 'light' ? { quorvane_theme: 'light' } : {};
        await withChat(harness, { viewport, storage, bridge }, async ({ page }) => {
          await page.locator('.chat-topbar option', { hasText: LONG_MODEL }).first().waitFor({ state: 'attached' });
          for (const panels of PANELS) {
            await setPanels(page, panels);
            const controls = await topBarControls(page);
            const expected = ['History', '+ New Chat', '🗑️ Delete Chat', 'Preview'];
            for (const word of expected) assert.ok(controls.some((c) => c.label.includes(word)), `${word} is in the bar`);
            for (const control of controls) {
              assert.ok(control.inside, `${panels.name}: "${control.label}" lies inside the window`);
              assert.ok(control.uncovered, `${panels.name}: "${control.label}" is not covered`);
            }
            const chatWidth = await page.locator('.chat-view').evaluate((el) => el.getBoundingClientRect().width);
            assert.ok(chatWidth >= 360, `${panels.name}: the conversation keeps its width (${chatWidth})`);
            const floating = await page.locator('.side-preview-panel.floating').count();
            if (panels.preview && viewport.width > 960) assert.equal(floating, 0, 'the preview docks beside the conversation');
            const emblem = await page.locator('.chat-welcome .brand-emblem').boundingBox();
            assert.deepEqual([Math.round(emblem.width), Math.round(emblem.height)], [44, 44]);
            const { one, seven } = await textAreaHeights(page);
            assert.ok(one >= 30 && one <= 64, `${panels.name}: one line is one line high (${one})`);
            assert.equal(Math.round(seven.height), 140, `${panels.name}: seven lines reach 140 px`);
            assert.ok(seven.scrolls, `${panels.name}: then it scrolls`);
            await page.screenshot({ path: new URL(`chat-${viewport.width}x${viewport.height}-${theme}-${panels.name}.png`, ARTIFACTS).pathname });
          }
        });
      });
    }
  }
});

describe('selectors and the welcome', () => {
  it('the model selector shows an ellipsis closed, the whole label on hover and in its list', async () => {
    await withChat(harness, { viewport: { width: 960, height: 640 }, bridge }, async ({ page }) => {
      const full = `Quorvane (quorvane-v1 Local • ${LONG_MODEL})`;
      const picker = page.locator('.chat-topbar .ellipsis-select');
      await picker.locator('option', { hasText: LONG_MODEL }).waitFor({ state: 'attached' });
      await page.waitForFunction((label) => document.querySelector('.chat-topbar .ellipsis-select')?.title === label, full);
      const label = picker.locator('.ellipsis-select-label');
      assert.equal(await label.textContent(), full);
      const style = await label.evaluate((el) => ({
        overflow: getComputedStyle(el).textOverflow,
        cut: el.scrollWidth > el.clientWidth,
      }));
      assert.deepEqual(style, { overflow: 'ellipsis', cut: true });
      assert.equal(await picker.locator('select').getAttribute('title'), full);
      assert.equal(await picker.locator('option').first().textContent(), full);
    });
  });

  for (const theme of THEMES) {
    it(`every select reads clearly in the ${theme} theme`, async () => {
      const storage = theme === 'light' ? { quorvane_theme: 'light' } : {};
      await withChat(harness, { storage }, async ({ page }) => {
        const colours = await page.evaluate(() =>
          [...document.querySelectorAll('select')].map((el) => {
            const s = getComputedStyle(el);
            const o = el.options[0] ? getComputedStyle(el.options[0]) : s;
            return { background: s.backgroundColor, colour: s.color, appearance: s.appearance, optionBackground: o.backgroundColor, optionColour: o.color };
          }),
        );
        assert.ok(colours.length >= 4);
        const luminance = (rgb) => {
          const [r, g, b] = rgb.match(/\d+/g).map(Number);
          return 0.2126 * r + 0.7152 * g + 0.0722 * b;
        };
        for (const c of colours) {
          assert.equal(c.appearance, 'none', 'drawn by the page, not the platform theme');
          const gap = Math.abs(luminance(c.background) - luminance(c.colour));
          const optionGap = Math.abs(luminance(c.optionBackground) - luminance(c.optionColour));
          assert.ok(gap > 120 && optionGap > 120, `legible: ${JSON.stringify(c)}`);
          if (theme === 'dark') assert.ok(luminance(c.background) < 80, `dark box: ${c.background}`);
        }
      });
    });
  }

  for (const viewport of [{ width: 1280, height: 560 }, { width: 800, height: 700 }]) {
    it(`at ${viewport.width}×${viewport.height} the emblem keeps its size and the welcome scrolls`, async () => {
      await withChat(harness, { viewport }, async ({ page }) => {
        const emblem = await page.locator('.chat-welcome .brand-emblem').boundingBox();
        assert.deepEqual([Math.round(emblem.width), Math.round(emblem.height)], [44, 44]);
        const welcome = await page.locator('.chat-welcome').evaluate((el) => ({ scrolls: el.scrollHeight > el.clientHeight, overflow: getComputedStyle(el).overflowY }));
        assert.equal(welcome.overflow, 'auto');
        await page.locator('.chat-welcome').evaluate((el) => el.scrollTo(0, el.scrollHeight));
        await page.getByRole('button', { name: 'Recap my past sessions for me' }).waitFor();
        await page.screenshot({ path: new URL(`chat-welcome-${viewport.width}x${viewport.height}.png`, ARTIFACTS).pathname });
      });
    });
  }
});

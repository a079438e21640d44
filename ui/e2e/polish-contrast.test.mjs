// Text contrast in both themes: every visible text meets 4.5:1 against what lies behind it (3:1 for
// large text), on the screens a user sees first: the chat with a reply (reasoning, actions, code,
// artifacts), the history panel, the side preview, the sidebar and header, the account dialog and
// the welcome screen. A screenshot of each state is kept in test-results/contrast/.
// The one exception is the accent colour where the theme fixes it for links, inline code and the brand.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { ACCEPTED, openPage, startHarness, storedThread } from './harness.mjs';

const SCREENSHOTS = fileURLToPath(new URL('../test-results/contrast/', import.meta.url));

let harness;
before(async () => {
  harness = await startHarness();
  mkdirSync(SCREENSHOTS, { recursive: true });
});
after(async () => {
  await harness?.close();
});

const REPLY = [
  '<think>Weigh the two options first.</think>Here is a **plan** with `inline code` and a [link](https://example.com/docs).',
  '',
  '| Step | Owner |',
  '|---|---|',
  '| Draft | Ana |',
  '',
  '```html',
  '<h1>Preview me</h1><p>An artifact long enough to count.</p>',
  '```',
].join('\n');

const THREADS = [storedThread('session-1', 'Contrast check', [['user', 'Plan my week'], ['assistant', REPLY]])];

/**
 * Every visible element with its own text whose contrast falls short: {text, ratio, needed, color,
 * background}. Backgrounds are composited from the element up to the page; text over an image or a
 * gradient is left out (no single colour behind it).
 */
function lowContrastTexts() {
  const parse = (value) => {
    const m = value.match(/rgba?\(([^)]+)\)/);
    if (!m) return null;
    const [r, g, b, a = 1] = m[1].split(/[ ,/]+/).filter(Boolean).map(Number);
    return { r, g, b, a };
  };
  const over = (top, bottom) => {
    const a = top.a + bottom.a * (1 - top.a);
    if (a === 0) return { r: 0, g: 0, b: 0, a: 0 };
    const mix = (k) => (top[k] * top.a + bottom[k] * bottom.a * (1 - top.a)) / a;
    return { r: mix('r'), g: mix('g'), b: mix('b'), a };
  };
  const luminance = ({ r, g, b }) => {
    const channel = (v) => {
      const s = v / 255;
      return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    };
    return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
  };
  const hex = ({ r, g, b }) => `#${[r, g, b].map((v) => Math.round(v).toString(16).padStart(2, '0')).join('')}`;
  /** The opaque colour behind `element`, or null when an image or gradient lies behind it. */
  const backdrop = (element) => {
    const layers = [];
    for (let node = element; node; node = node.parentElement) {
      const style = getComputedStyle(node);
      if (style.backgroundImage !== 'none') return null;
      const colour = parse(style.backgroundColor);
      if (colour && colour.a > 0) layers.push({ ...colour, a: colour.a * Number(style.opacity) });
      if (colour && colour.a === 1) break;
    }
    return layers.reverse().reduce((below, layer) => over(layer, below), { r: 255, g: 255, b: 255, a: 1 });
  };
  const accent = parse(getComputedStyle(document.querySelector('.quorvane-app')).getPropertyValue('--primary-accent').trim().replace(
    /^#(..)(..)(..)$/, (_, r, g, b) => `rgb(${parseInt(r, 16)}, ${parseInt(g, 16)}, ${parseInt(b, 16)})`));
  const sameColour = (a, b) => a && b && ['r', 'g', 'b'].every((k) => Math.abs(a[k] - b[k]) < 1);
  // Where the theme itself sets the accent as the text colour.
  const ACCENT_BY_THEME = '.md-link, .md-inline-code, .brand-text, a';

  const short = [];
  for (const element of document.querySelectorAll('body *')) {
    const ownText = [...element.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE).map((n) => n.textContent).join('').trim();
    if (!/[\p{L}\p{N}]/u.test(ownText)) continue;
    const rect = element.getBoundingClientRect();
    const style = getComputedStyle(element);
    if (rect.width === 0 || rect.height === 0 || style.visibility !== 'visible' || element.closest('[aria-hidden="true"], option')) continue;
    if (element.matches(':disabled') || element.closest(':disabled')) continue;
    // Text under a dialog's backdrop (or scrolled out of view) is not what the user reads.
    const top = document.elementFromPoint(rect.left + rect.width / 2, rect.top + rect.height / 2);
    if (!top || !(element.contains(top) || top.contains(element))) continue;
    const behind = backdrop(element);
    if (!behind) continue;
    const colour = parse(style.color);
    const text = over(colour, behind);
    const [light, dark] = [luminance(text), luminance(behind)].sort((a, b) => b - a);
    const ratio = (light + 0.05) / (dark + 0.05);
    const size = parseFloat(style.fontSize);
    const large = size >= 24 || (size >= 18.66 && Number(style.fontWeight) >= 700);
    const needed = large ? 3 : 4.5;
    if (ratio >= needed) continue;
    if (sameColour(colour, accent) && element.matches(ACCENT_BY_THEME)) continue;
    short.push({ text: ownText.slice(0, 40), ratio: Math.round(ratio * 100) / 100, needed, color: hex(text), background: hex(behind), cls: element.className });
  }
  return short;
}

const THEMES = [
  ['dark', {}],
  ['light', { quorvane_theme: 'light' }],
];

describe('text contrast', () => {
  for (const [theme, themeStorage] of THEMES) {
    it(`meets 4.5:1 in the ${theme} theme`, async () => {
      const session = await openPage(harness, {
        storage: { ...ACCEPTED, ...themeStorage },
        bridge: { answers: { fetch_chat_threads_cmd: THREADS } },
      });
      const { page } = session;
      try {
        const findings = [];
        const look = async (state) => {
          await page.screenshot({ path: `${SCREENSHOTS}${theme}-${state}.png` });
          for (const finding of await page.evaluate(lowContrastTexts)) findings.push({ state, ...finding });
        };
        await page.locator('.message-actions').waitFor();
        await look('chat');
        await page.locator('.md-reasoning summary').click();
        await page.getByRole('button', { name: 'History', exact: true }).click();
        await page.getByRole('button', { name: 'Preview Artifact #1 (HTML)' }).click();
        await page.locator('aside[aria-label="Chat history"]').waitFor();
        await look('panels');
        await page.getByTitle('Profile: Account').click();
        await page.getByRole('dialog').waitFor();
        await look('account');
        await page.getByRole('dialog').getByRole('button', { name: 'Done' }).click();
        await page.getByRole('button', { name: '+ New Chat' }).click();
        await page.getByText('How can I help today?').waitFor();
        await look('welcome');
        assert.deepEqual(findings, []);
      } finally {
        await session.close();
      }
    });
  }
});

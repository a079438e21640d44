// Shared steps of the office suite's browser tests.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { ACCEPTED, assertSilent, openPage, statusShown } from './harness.mjs';

export const STORAGE_FULL_TEXT = '⚠️ Local storage is full — this change was not saved.';

/** A stored prefixed value as the page writes it. */
export const stored = (value) => JSON.stringify(value);

/**
 * Opens the page (by default as a pop-out of `tool`), runs the body, and checks the page stayed clean:
 * no errors, no policy violations, no requests beyond loopback, no probe request from hostile content.
 * `parsesHostile` is for tests that hand markup with event-handler attributes to the sanitiser.
 */
export async function withOffice(harness, { tool = 'document-editor', storage = {}, path, bridge, shell, parsesHostile = false } = {}, body) {
  const session = await openPage(harness, {
    storage: { ...ACCEPTED, ...storage },
    path: path ?? `/?popout=${tool}`,
    ...(bridge ? { bridge } : {}),
    ...(shell === undefined ? {} : { shell }),
  });
  const probes = [];
  session.page.on('request', (request) => request.url().includes('xss-probe') && probes.push(request.url()));
  try {
    await session.page.getByRole('heading', { name: 'RozeVazavi', exact: true }).waitFor();
    await body(session);
    assert.deepEqual(session.errors, [], 'page errors');
    // Chromium reports each event-handler attribute it meets while parsing, even in the sanitiser's
    // inert document where nothing can run; any other report is a failure.
    const violations = await session.page.evaluate(() => window.__cspViolations ?? []);
    assert.deepEqual(parsesHostile ? violations.filter((v) => v !== 'script-src-attr inline') : violations, [], 'policy violations');
    // The browser's own PDF viewer loads its resources from inside the browser.
    const outside = session.foreign.filter((url) => !/^chrome(-extension)?:\/\//.test(url));
    assert.deepEqual(outside, [], 'requests beyond loopback');
    assertSilent(session);
    assert.deepEqual(probes, [], 'requests made by hostile content');
    assert.equal(await session.page.evaluate(() => window.__xss ?? null), null, 'hostile script ran');
  } finally {
    await session.close();
  }
}

/** The suite's toast text (without the sparkle). */
export async function toastText(page) {
  const toast = page.getByRole('status').filter({ hasText: '✨' });
  await toast.waitFor();
  return (await toast.textContent()).replace(/^✨\s*/, '');
}

/** Waits until the toast has read `text` (it may be gone again: it goes on its own timer). */
export async function expectToast(page, text) {
  await statusShown(page, `✨ ${text}`);
}

/** Clicks `trigger` and answers the download: name, type and bytes; `alongside` is awaited with it. */
export async function download(page, trigger, alongside = null) {
  await page.evaluate(() => {
    if (window.__blobTypes) return;
    window.__blobTypes = [];
    const create = URL.createObjectURL.bind(URL);
    URL.createObjectURL = (blob) => {
      window.__blobTypes.push(blob.type);
      return create(blob);
    };
  });
  const [file] = await Promise.all([page.waitForEvent('download'), trigger().then(() => alongside?.())]);
  const bytes = await readFile(await file.path());
  const type = await page.evaluate(() => window.__blobTypes.at(-1));
  return { name: file.suggestedFilename(), type, bytes, text: bytes.toString('utf8') };
}

/** Picks `files` ({name, mimeType, buffer}) in the file chooser that `trigger` opens. */
export async function pickFile(page, trigger, files) {
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), trigger()]);
  await chooser.setFiles(files);
}

export const textFile = (name, text, mimeType = 'text/plain') => ({ name, mimeType, buffer: Buffer.from(text, 'utf8') });

/** Every later local-storage write whose key starts with one of `prefixes` fails as if the quota were full. */
export async function failWrites(page, prefixes) {
  await page.evaluate((list) => {
    const setItem = Storage.prototype.setItem;
    Storage.prototype.setItem = function (key, value) {
      if (list.some((p) => key.startsWith(p))) throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
      return setItem.call(this, key, value);
    };
  }, prefixes);
}

/** Reads a local-storage key. */
export const readKey = (page, key) => page.evaluate((k) => localStorage.getItem(k), key);

/** Hostile markup that would request a probe or set window.__xss if any of it ran or loaded. */
export const HOSTILE_HTML =
  '<p>Safe <strong>bold</strong> text</p>' +
  '<script>window.__xss = 1</script>' +
  '<img src="/xss-probe-img" onerror="window.__xss = 2">' +
  '<iframe src="/xss-probe-frame"></iframe>' +
  '<object data="/xss-probe-object"></object><embed src="/xss-probe-embed">' +
  '<form action="/xss-probe-form"><button>go</button></form>' +
  '<style>p { background: url(/xss-probe-style) }</style>' +
  '<p style="background-image: url(/xss-probe-inline)" onclick="window.__xss = 3">styled</p>' +
  '<a href="javascript:window.__xss = 4">link</a><a href="https://example.com/ok">web</a>' +
  '<svg><image href="/xss-probe-svg"></image></svg>';

/** What must not be inside a surface that showed HOSTILE_HTML. */
export async function assertInert(page, selector) {
  const seen = await page.$eval(selector, (el) => ({
    active: el.querySelectorAll('script, iframe, object, embed, form, style, img, svg, image').length,
    handlers: [...el.querySelectorAll('*')].filter((n) => [...n.attributes].some((a) => a.name.startsWith('on'))).length,
    badLinks: [...el.querySelectorAll('a')].filter((a) => !/^(https?:|mailto:)/.test(a.getAttribute('href') ?? 'https:')).length,
    urls: /url\(/.test(el.innerHTML),
    frames: document.querySelectorAll('iframe').length,
  }));
  assert.deepEqual(seen, { active: 0, handlers: 0, badLinks: 0, urls: false, frames: 0 });
}

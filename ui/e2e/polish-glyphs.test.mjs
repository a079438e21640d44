// Every character the page's sources can show renders with a real glyph from the fonts that the set-up
// (scripts/install-deps.sh) installs, and with no other font: Chromium runs on a font configuration
// that holds only those packages' files, and each character is drawn beside a code point no font has.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const uiDir = fileURLToPath(new URL('..', import.meta.url));
const repoDir = join(uiDir, '..');
const CHROMIUM = process.env.QUORVANE_CHROMIUM || '/usr/bin/chromium';
// Unassigned, so no font has it: what a missing glyph looks like.
const NO_GLYPH = '\u0378';

/** Font packages the set-up installs: every fonts-* name in install-deps.sh and scripts/deps/*.apt. */
function setUpFontPackages() {
  const depsDir = join(repoDir, 'scripts', 'deps');
  const sources = [join(repoDir, 'scripts', 'install-deps.sh'), ...readdirSync(depsDir).filter((n) => n.endsWith('.apt')).map((n) => join(depsDir, n))];
  const names = new Set(['fonts-dejavu-core']); // fontconfig's own default face, installed with it
  for (const file of sources) {
    const text = readFileSync(file, 'utf8').replace(/#.*$/gm, '');
    for (const match of text.matchAll(/\bfonts-[a-z0-9.+-]+/g)) names.add(match[0]);
  }
  return [...names].sort();
}

/** The font files of the packages, as fontconfig finds them (below /usr/share/fonts). */
function fontFiles(packages) {
  return packages.flatMap((name) => {
    let listing;
    try {
      listing = execFileSync('dpkg', ['-L', name], { encoding: 'utf8' });
    } catch {
      throw new Error(`${name} is not installed: run scripts/install-deps.sh`);
    }
    return listing.split('\n').filter((path) => path.startsWith('/usr/share/fonts/') && /\.(ttf|otf|ttc)$/i.test(path));
  });
}

function filesUnder(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) =>
    entry.isDirectory() ? filesUnder(join(dir, entry.name)) : [join(dir, entry.name)],
  );
}

/** Every visible non-ASCII character in the page's sources and documents, with a file that uses it. */
function pageGlyphs() {
  const files = [join(uiDir, 'index.html'), ...filesUnder(join(uiDir, 'src')), ...filesUnder(join(uiDir, 'public'))].filter((path) =>
    /\.(tsx?|css|html|json|svg)$/.test(path),
  );
  const glyphs = new Map();
  for (const file of files) {
    for (const char of readFileSync(file, 'utf8')) {
      // Marks, controls, format characters (joiners, variation selectors) and separators draw nothing alone.
      if (char.codePointAt(0) <= 0x7e || /[\p{M}\p{C}\p{Zl}\p{Zp}]/u.test(char)) continue;
      if (!glyphs.has(char)) glyphs.set(char, file.slice(uiDir.length));
    }
  }
  return glyphs;
}

let browser;
let fontDir;
before(async () => {
  fontDir = mkdtempSync(join(tmpdir(), 'quorvane-fonts-'));
  mkdirSync(join(fontDir, 'files'));
  for (const file of fontFiles(setUpFontPackages())) symlinkSync(file, join(fontDir, 'files', basename(file)));
  writeFileSync(
    join(fontDir, 'fonts.conf'),
    `<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <dir>${join(fontDir, 'files')}</dir>
  <cachedir>${join(fontDir, 'cache')}</cachedir>
  <include ignore_missing="yes">/etc/fonts/conf.d</include>
</fontconfig>
`,
  );
  browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    env: { ...process.env, FONTCONFIG_FILE: join(fontDir, 'fonts.conf') },
  });
});
after(async () => {
  await browser?.close();
  if (fontDir) rmSync(fontDir, { recursive: true, force: true });
});

/** The characters of `chars` that draw exactly like a missing glyph, in the page's sans-serif face. */
async function missingGlyphs(chars) {
  const page = await browser.newPage();
  try {
    await page.setContent('<canvas width="64" height="64"></canvas>');
    return await page.evaluate(
      ({ chars, none }) => {
        const context = document.querySelector('canvas').getContext('2d', { willReadFrequently: true });
        context.font = '40px sans-serif';
        context.textBaseline = 'middle';
        const draw = (char) => {
          context.clearRect(0, 0, 64, 64);
          context.fillText(char, 4, 32);
          return context.getImageData(0, 0, 64, 64).data.join(',');
        };
        const missing = draw(none);
        return chars.filter((char) => draw(char) === missing);
      },
      { chars, none: NO_GLYPH },
    );
  } finally {
    await page.close();
  }
}

describe('glyphs', () => {
  it('tells a missing glyph from a present one', async () => {
    assert.deepEqual(await missingGlyphs(['A', NO_GLYPH, '\u{10FFFD}']), [NO_GLYPH, '\u{10FFFD}']);
  });

  it('every character the page shows has a glyph in the fonts the set-up installs', async () => {
    const glyphs = pageGlyphs();
    assert.ok(glyphs.has('＋') && glyphs.has('🛡') && glyphs.has('◫'), 'the scan finds the page\'s symbols');
    const missing = await missingGlyphs([...glyphs.keys()]);
    assert.deepEqual(
      missing.map((char) => `U+${char.codePointAt(0).toString(16).toUpperCase().padStart(4, '0')} ${char} (${glyphs.get(char)})`),
      [],
    );
  });
});

// What the page's view benchmarks share: the production build and its server, the bridge stand-in,
// a headless Chromium, command-line options, summary figures and chunk sizes.
import { readdirSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { gzipSync } from 'node:zlib';

export const uiDir = resolve(dirname(fileURLToPath(import.meta.url)), '../../ui');
const require = createRequire(join(uiDir, 'package.json'));
const { chromium } = require('playwright-core');
export const { startServer } = await import(pathToFileURL(join(uiDir, 'e2e/server.mjs')).href);
export const STUB = readFileSync(join(uiDir, 'e2e/bridgeStub.js'), 'utf8');

/** The value after `--name` on the command line, else the fallback. */
export function option(name, fallback) {
  const index = process.argv.indexOf(name);
  return index > 0 ? process.argv[index + 1] : fallback;
}

export function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.QUORVANE_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
  });
}

export function stats(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return { min: sorted[0], median: sorted[Math.floor(sorted.length / 2)], max: sorted[sorted.length - 1] };
}

export const ms = (v) => `${v.toFixed(1)} ms`;

/** The first script chunk of a build whose file name matches: its name, bytes, and raw and gzip sizes. */
export function chunk(dist, pattern = /^index-.*\.js$/) {
  const assets = join(dist, 'assets');
  const name = readdirSync(assets).find((file) => pattern.test(file));
  const bytes = readFileSync(join(assets, name));
  return { name, bytes, raw: bytes.length, gzip: gzipSync(bytes, { level: 9 }).length };
}

#!/usr/bin/env node
// Builds the content security policy the shell sends with every HTML document:
// six directives, connect-src from the page's endpoint list, script-src
// extended with the SHA-256 source of every script file of the build.
// Usage: node scripts/csp.mjs [--write]   (prints it; --write stores dist-meta/csp.txt)
import { createHash } from 'node:crypto';
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join, relative, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

const uiDir = join(dirname(fileURLToPath(import.meta.url)), '..');
export const DIST_DIR = join(uiDir, 'dist');
export const CSP_FILE = join(uiDir, 'dist-meta', 'csp.txt');
const ENDPOINTS_FILE = join(uiDir, 'src', 'endpoints.json');

const LOOPBACK_SOURCES = ['http://127.0.0.1:*', 'http://localhost:*'];

/** scheme://host[:port] of an address, as a CSP source. */
export function originOf(url) {
  const parsed = new URL(url);
  return `${parsed.protocol}//${parsed.host}`;
}

export function connectSources(endpoints) {
  const outside = endpoints.connect.map((entry) => originOf(entry.url));
  return ["'self'", ...LOOPBACK_SOURCES, ...outside];
}

function filesUnder(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    return entry.isDirectory() ? filesUnder(path) : [path];
  });
}

/** 'sha256-…' sources of every .js file below the build folder, in path order. */
export function scriptHashes(distDir = DIST_DIR) {
  return filesUnder(distDir)
    .filter((path) => path.endsWith('.js'))
    .map((path) => relative(distDir, path).split(sep).join('/'))
    .sort()
    .map((path) => `'sha256-${createHash('sha256').update(readFileSync(join(distDir, path))).digest('base64')}'`);
}

export function buildCsp(endpoints, hashes) {
  return [
    "default-src 'self'",
    `connect-src ${connectSources(endpoints).join(' ')}`,
    "img-src 'self' data: blob:",
    "style-src 'self' 'unsafe-inline'",
    ["script-src 'self'", ...hashes].join(' '),
    "frame-src 'self' https: blob: data:",
  ].join('; ');
}

export function readEndpoints() {
  return JSON.parse(readFileSync(ENDPOINTS_FILE, 'utf8'));
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  const csp = buildCsp(readEndpoints(), scriptHashes());
  if (process.argv.includes('--write')) {
    mkdirSync(dirname(CSP_FILE), { recursive: true });
    writeFileSync(CSP_FILE, csp);
    console.log(`wrote ${relative(uiDir, CSP_FILE)} (${csp.length} characters)`);
  } else {
    console.log(csp);
  }
}

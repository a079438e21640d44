#!/usr/bin/env node
// Builds the content security policy of every HTML document of the build, which the shell (and the
// browser tests' server) sends with that document. Each document has its own row in
// DOCUMENT_POLICIES; a document without a row fails the build, so a new page decides its policy.
// Policy files: dist-meta/csp.txt for the app page (index.html), dist-meta/csp-<page>.txt for every
// other document (policyFileName). They lie outside dist/ so they are not embedded as files.
// Usage: node scripts/csp.mjs [--write]   (prints them; --write stores them in dist-meta/)
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join, relative, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

const uiDir = join(dirname(fileURLToPath(import.meta.url)), '..');
export const DIST_DIR = join(uiDir, 'dist');
export const META_DIR = join(uiDir, 'dist-meta');
/** The app page's policy. */
export const CSP_FILE = join(META_DIR, 'csp.txt');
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

/** Paths below the build folder ('/'-separated, sorted) of the files ending in `extension`. */
function buildFiles(distDir, extension) {
  return filesUnder(distDir)
    .filter((path) => path.endsWith(extension))
    .map((path) => relative(distDir, path).split(sep).join('/'))
    .sort();
}

const sha256Source = (bytes) => `'sha256-${createHash('sha256').update(bytes).digest('base64')}'`;

/** 'sha256-…' sources of every .js file below the build folder, in path order. */
export function scriptHashes(distDir = DIST_DIR) {
  return buildFiles(distDir, '.js').map((path) => sha256Source(readFileSync(join(distDir, path))));
}

/** 'sha256-…' sources of the inline scripts of an HTML document (scripts without a src). */
export function inlineScriptHashes(html) {
  const hashes = [];
  for (const match of html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script\s*>/gi)) {
    if (/\bsrc\s*=/i.test(match[1])) continue;
    hashes.push(sha256Source(match[2]));
  }
  return hashes;
}

/** The app page's policy: six directives; scripts only from the build, by hash. */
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

/**
 * The side preview's artifact document (public/artifact.html, framed with sandbox="allow-scripts"):
 * inline scripts and styles run, nothing is fetched, framed, submitted or loaded from anywhere but
 * the document itself (data: and blob: images and media it makes). No hash may stand in script-src:
 * one would turn 'unsafe-inline' off.
 */
export const ARTIFACT_POLICY = [
  "default-src 'none'",
  "script-src 'unsafe-inline'",
  "style-src 'unsafe-inline'",
  'img-src data: blob:',
  'font-src data:',
  'media-src data: blob:',
  "connect-src 'none'",
  "frame-src 'none'",
  "worker-src 'none'",
  "form-action 'none'",
  "base-uri 'none'",
].join('; ');

/**
 * The coding view's runner (public/runner.html, framed with sandbox="allow-scripts"): its own inline
 * script runs by hash, and the user's code runs in a worker made from a blob, which inherits this
 * policy: evaluation is allowed here and nowhere else, nothing is fetched, framed or loaded.
 */
export function runnerPolicy(inlineHashes) {
  return [
    "default-src 'none'",
    ['script-src', ...inlineHashes, "'unsafe-eval'"].join(' '),
    'worker-src blob:',
    "connect-src 'none'",
    "img-src 'none'",
    "style-src 'none'",
    "font-src 'none'",
    "media-src 'none'",
    "frame-src 'none'",
    "form-action 'none'",
    "base-uri 'none'",
  ].join('; ');
}

/**
 * One row per HTML document of the build (its path below dist/): the function that makes its policy
 * from { endpoints, scriptHashes (every script file of the build), inlineHashes (the document's own
 * inline scripts) }.
 */
export const DOCUMENT_POLICIES = {
  'index.html': ({ endpoints, scriptHashes, inlineHashes }) => buildCsp(endpoints, [...scriptHashes, ...inlineHashes]),
  'artifact.html': () => ARTIFACT_POLICY,
  'runner.html': ({ inlineHashes }) => runnerPolicy(inlineHashes),
};

/** The policy file of an HTML document: csp.txt for index.html, else csp-<page>.txt ('/' becomes '-'). */
export function policyFileName(htmlPath) {
  const page = htmlPath.replace(/^\/+/, '').replace(/\.html$/, '').split('/').join('-');
  return page === 'index' ? 'csp.txt' : `csp-${page}.txt`;
}

/** HTML path below dist/ -> its policy, for every HTML document of the build. */
export function buildPolicies(distDir = DIST_DIR, endpoints = readEndpoints(), documents = DOCUMENT_POLICIES) {
  const htmlPaths = buildFiles(distDir, '.html');
  const unlisted = htmlPaths.filter((path) => !Object.hasOwn(documents, path));
  if (unlisted.length) throw new Error(`no policy for ${unlisted.join(', ')}: add a row to DOCUMENT_POLICIES in scripts/csp.mjs`);
  const missing = Object.keys(documents).filter((path) => !htmlPaths.includes(path));
  if (missing.length) throw new Error(`the build has no ${missing.join(', ')}, which DOCUMENT_POLICIES names`);
  const hashes = scriptHashes(distDir);
  return new Map(
    htmlPaths.map((path) => [
      path,
      documents[path]({ endpoints, scriptHashes: hashes, inlineHashes: inlineScriptHashes(readFileSync(join(distDir, path), 'utf8')) }),
    ]),
  );
}

/** Replaces the policy files of `metaDir` with those of `policies`. */
export function writePolicies(policies, metaDir = META_DIR) {
  if (existsSync(metaDir)) {
    for (const name of readdirSync(metaDir)) if (/^csp(-.*)?\.txt$/.test(name)) rmSync(join(metaDir, name));
  }
  mkdirSync(metaDir, { recursive: true });
  for (const [path, policy] of policies) writeFileSync(join(metaDir, policyFileName(path)), policy);
}

/** HTML path below dist/ -> the policy the build wrote for it. */
export function readPolicies(distDir = DIST_DIR, metaDir = META_DIR) {
  return new Map(buildFiles(distDir, '.html').map((path) => [path, readFileSync(join(metaDir, policyFileName(path)), 'utf8')]));
}

export function readEndpoints() {
  return JSON.parse(readFileSync(ENDPOINTS_FILE, 'utf8'));
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  const policies = buildPolicies();
  if (process.argv.includes('--write')) {
    writePolicies(policies);
    for (const [path, policy] of policies) {
      console.log(`wrote ${relative(uiDir, join(META_DIR, policyFileName(path)))} for ${path} (${policy.length} characters)`);
    }
  } else {
    for (const [path, policy] of policies) console.log(`${path}: ${policy}`);
  }
}

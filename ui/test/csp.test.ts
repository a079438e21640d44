import { createHash } from 'node:crypto';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import {
  buildCsp,
  buildPolicies,
  connectSources,
  inlineScriptHashes,
  policyFileName,
  readEndpoints,
  readPolicies,
  scriptHashes,
  writePolicies,
  // @ts-expect-error plain node script without type declarations
} from '../scripts/csp.mjs';

const sha = (text: string) => `'sha256-${createHash('sha256').update(text).digest('base64')}'`;

/** A small build folder: the given files below a fresh dist/. */
function buildFolder(files: Record<string, string>): string {
  const dist = mkdtempSync(join(tmpdir(), 'csp-'));
  for (const [path, text] of Object.entries(files)) {
    mkdirSync(join(dist, path, '..'), { recursive: true });
    writeFileSync(join(dist, path), text);
  }
  return dist;
}

describe('content security policy', () => {
  const endpoints = readEndpoints();

  it('has the six directives in order', () => {
    const directives = buildCsp(endpoints, []).split('; ').map((d: string) => d.split(' ')[0]);
    expect(directives).toEqual(['default-src', 'connect-src', 'img-src', 'style-src', 'script-src', 'frame-src']);
  });

  it('admits the page, loopback on any port and the 20 outside services, in order', () => {
    const sources = connectSources(endpoints);
    expect(sources).toHaveLength(23);
    expect(sources.slice(0, 3)).toEqual(["'self'", 'http://127.0.0.1:*', 'http://localhost:*']);
    expect(sources[4]).toBe('http://192.0.2.10:8082');
    expect(sources.filter((s: string) => s.startsWith('http://'))).toEqual(['http://127.0.0.1:*', 'http://localhost:*', 'http://192.0.2.10:8082']);
    expect(sources.every((s: string) => !s.endsWith('/'))).toBe(true);
  });

  it('hashes every script file of the build, and nothing else', () => {
    const dist = buildFolder({ 'assets/a.js': 'console.log(1)', 'assets/a.css': 'body{}', 'index.html': '<html></html>' });
    const expected = sha('console.log(1)');
    expect(scriptHashes(dist)).toEqual([expected]);
    expect(buildCsp(endpoints, [expected])).toContain(`; script-src 'self' ${expected}; frame-src 'self' https: blob: data:`);
  });

  it('hashes the inline scripts of a document, not the loaded ones', () => {
    const html = '<script type="module" src="/a.js"></script><SCRIPT>one()</SCRIPT>\n<script id="x">\ntwo()\n</script >';
    expect(inlineScriptHashes(html)).toEqual([sha('one()'), sha('\ntwo()\n')]);
    expect(inlineScriptHashes('<p>no script</p>')).toEqual([]);
  });
});

describe('one policy per HTML document', () => {
  const endpoints = readEndpoints();

  it.each([
    ['index.html', 'csp.txt'],
    ['/index.html', 'csp.txt'],
    ['artifact.html', 'csp-artifact.txt'],
    ['help/guide.html', 'csp-help-guide.txt'],
  ])('%s is kept in %s', (html, file) => {
    expect(policyFileName(html)).toBe(file);
  });

  const documents = {
    'index.html': ({ scriptHashes, inlineHashes }: { scriptHashes: string[]; inlineHashes: string[] }) =>
      buildCsp(endpoints, [...scriptHashes, ...inlineHashes]),
    'frame.html': () => "default-src 'none'; script-src 'unsafe-inline'",
  };

  it('builds, writes and reads back each document its own policy', () => {
    const dist = buildFolder({
      'index.html': '<script src="/assets/a.js"></script>',
      'frame.html': '<script>boot()</script>',
      'assets/a.js': 'a()',
    });
    const policies = buildPolicies(dist, endpoints, documents);
    expect([...policies.keys()]).toEqual(['frame.html', 'index.html']);
    expect(policies.get('index.html')).toContain(`script-src 'self' ${sha('a()')};`);
    expect(policies.get('frame.html')).toBe("default-src 'none'; script-src 'unsafe-inline'");

    const meta = join(dist, '..', `${dist.split('/').pop()}-meta`);
    mkdirSync(meta);
    writeFileSync(join(meta, 'csp-gone.txt'), 'a page that no longer exists');
    writePolicies(policies, meta);
    expect(readdirSync(meta).sort()).toEqual(['csp-frame.txt', 'csp.txt']);
    expect(readFileSync(join(meta, 'csp.txt'), 'utf8')).toBe(policies.get('index.html'));
    expect(readPolicies(dist, meta)).toEqual(policies);
  });

  it.each([
    ['a document without a row', { 'index.html': '', 'frame.html': '', 'extra.html': '' }, /no policy for extra\.html/],
    ['a row without its document', { 'index.html': '' }, /the build has no frame\.html/],
  ])('refuses %s', (_name, files, complaint) => {
    expect(() => buildPolicies(buildFolder(files), endpoints, documents)).toThrow(complaint);
  });
});

import { createHash } from 'node:crypto';
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
// @ts-expect-error plain node script without type declarations
import { buildCsp, connectSources, readEndpoints, scriptHashes } from '../scripts/csp.mjs';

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
    const dist = mkdtempSync(join(tmpdir(), 'csp-'));
    mkdirSync(join(dist, 'assets'));
    writeFileSync(join(dist, 'assets', 'a.js'), 'console.log(1)');
    writeFileSync(join(dist, 'assets', 'a.css'), 'body{}');
    writeFileSync(join(dist, 'index.html'), '<html></html>');
    const expected = `'sha256-${createHash('sha256').update('console.log(1)').digest('base64')}'`;
    expect(scriptHashes(dist)).toEqual([expected]);
    expect(buildCsp(endpoints, [expected])).toContain(`; script-src 'self' ${expected}; frame-src 'self' https: blob: data:`);
  });
});

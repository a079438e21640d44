// The page's entry chunk, the script its index.html loads: name and size, raw and gzip.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { gzipSync } from 'node:zlib';

export function entrySize(dist) {
  const html = readFileSync(join(dist, 'index.html'), 'utf8');
  const name = html.match(/src="\/assets\/(index-[^"]+\.js)"/)[1];
  const bytes = readFileSync(join(dist, 'assets', name));
  return { name, raw: bytes.length, gzip: gzipSync(bytes).length };
}

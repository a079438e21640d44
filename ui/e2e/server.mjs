// A static server for the production build that answers like the desktop shell:
// unknown paths fall back to the page, and every HTML document carries the
// content security policy the build wrote for that document.
import { createServer } from 'node:http';
import { existsSync, readFileSync, statSync } from 'node:fs';
import { extname, join, normalize, relative, sep } from 'node:path';
import { CSP_FILE, DIST_DIR, readPolicies } from '../scripts/csp.mjs';

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.json': 'application/json',
  '.ttf': 'font/ttf',
};

function resolveAsset(urlPath) {
  let path = decodeURIComponent(urlPath.split('?')[0]).replace(/\/+$/, '').replace(/^\/+/, '');
  if (!path) path = 'index.html';
  for (const candidate of [path, `${path}.html`, `${path}/index.html`, 'index.html']) {
    const full = normalize(join(DIST_DIR, candidate));
    if (!full.startsWith(DIST_DIR + sep)) continue;
    if (existsSync(full) && statSync(full).isFile()) return full;
  }
  return null;
}

/** Starts the server on a free loopback port; resolves { origin, csp (the app page's), policies, close }. */
export function startServer() {
  const csp = readFileSync(CSP_FILE, 'utf8');
  const policies = readPolicies();
  const server = createServer((req, res) => {
    let file;
    try {
      file = resolveAsset(req.url ?? '/');
    } catch {
      file = null;
    }
    if (!file) {
      res.writeHead(404).end();
      return;
    }
    const type = TYPES[extname(file)] ?? 'application/octet-stream';
    const headers = { 'Content-Type': type, 'Cache-Control': 'no-store' };
    if (type.startsWith('text/html')) {
      const policy = policies.get(relative(DIST_DIR, file).split(sep).join('/'));
      if (policy === undefined) {
        res.writeHead(500).end('no policy for this document');
        return;
      }
      headers['Content-Security-Policy'] = policy;
    }
    res.writeHead(200, headers).end(readFileSync(file));
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      resolve({ origin: `http://127.0.0.1:${port}`, csp, policies, close: () => new Promise((r) => server.close(r)) });
    });
  });
}

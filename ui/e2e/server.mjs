// A static server for the production build that answers like the desktop shell:
// unknown paths fall back to the page, and every HTML document carries the
// content security policy the build wrote for that document. Below /outside/ it
// stands in for the outside services (the harness points their addresses there): it
// records every request and WebSocket upgrade and answers like a service that is down.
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

export const OUTSIDE_PREFIX = '/outside/';

/** {session, id, method, path} of a request to /outside/<session>/<id><path>, or null for any other path. */
function outsideRequest(req) {
  if (!req.url?.startsWith(OUTSIDE_PREFIX)) return null;
  const match = /^\/outside\/([^/]+)\/([^/?#]+)(.*)$/.exec(req.url);
  if (!match) return null;
  return { session: match[1], id: match[2], method: req.method, path: match[3] || '/' };
}

/**
 * Starts the server on a free loopback port; resolves { origin, csp (the app page's), policies,
 * outside (the requests its outside stand-ins got), close }.
 */
export function startServer() {
  const csp = readFileSync(CSP_FILE, 'utf8');
  const policies = readPolicies();
  const outside = [];
  const server = createServer((req, res) => {
    const standIn = outsideRequest(req);
    if (standIn) {
      const cors = { 'Access-Control-Allow-Origin': '*', 'Access-Control-Allow-Methods': '*', 'Access-Control-Allow-Headers': '*' };
      if (req.method === 'OPTIONS') {
        res.writeHead(204, cors).end();
        return;
      }
      outside.push(standIn);
      req.resume();
      res.writeHead(503, { ...cors, 'Content-Type': 'application/json' }).end('{"error":"unavailable"}');
      return;
    }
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
  server.on('upgrade', (req, socket) => {
    const standIn = outsideRequest(req);
    if (standIn) outside.push({ ...standIn, method: 'UPGRADE' });
    socket.destroy();
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      resolve({
        origin: `http://127.0.0.1:${port}`,
        csp,
        policies,
        outside,
        close: () =>
          new Promise((r) => {
            server.closeAllConnections?.();
            server.close(r);
          }),
      });
    });
  });
}

// A loopback HTTP stand-in for an outside service the page calls directly. It answers cross-origin
// pre-flights like a service that admits the page, records every other request (method, path with
// query, headers, body) and hands it to `handle(request)`, which answers {status, body} (a body that
// is not a string is sent as JSON) or null for a 404. `handle` may be async to answer slowly.
// `allowHeaders` lists the request headers a pre-flight admits (a client library's own headers).
import { createServer } from 'node:http';

export async function startStandIn(handle, { allowHeaders = ['Content-Type'] } = {}) {
  const requests = [];
  const server = createServer((req, res) => {
    const cors = {
      'Access-Control-Allow-Origin': '*',
      'Access-Control-Allow-Methods': 'GET, POST, OPTIONS',
      'Access-Control-Allow-Headers': allowHeaders.join(', '),
    };
    if (req.method === 'OPTIONS') {
      res.writeHead(204, cors).end();
      return;
    }
    let body = '';
    req.setEncoding('utf8');
    req.on('data', (chunk) => (body += chunk));
    req.on('end', async () => {
      const request = { method: req.method, url: req.url, headers: req.headers, body, at: Date.now() };
      requests.push(request);
      let answer;
      try {
        answer = await handle(request);
      } catch (error) {
        answer = { status: 500, body: { error: String(error) } };
      }
      if (res.destroyed) return;
      if (!answer) answer = { status: 404, body: { error: 'not_found' } };
      const text = typeof answer.body === 'string' ? answer.body : JSON.stringify(answer.body ?? {});
      res.writeHead(answer.status ?? 200, { ...cors, 'Content-Type': answer.type ?? 'application/json' }).end(text);
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  return {
    origin,
    requests,
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections?.();
        server.close(resolve);
      }),
  };
}

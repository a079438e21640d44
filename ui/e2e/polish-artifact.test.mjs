// The side preview's artifact document: the artifact's own scripts run inside the frame, under the
// artifact document's policy, with no network, no page origin and no bridge.
import assert from 'node:assert/strict';
import { createServer } from 'node:net';
import { after, before, describe, it } from 'node:test';
import { ACCEPTED, eventually, openPage, startHarness, storedThread } from './harness.mjs';

let harness;
let standIn;
before(async () => {
  harness = await startHarness();
  standIn = await startStandIn();
});
after(async () => {
  await harness?.close();
  await standIn?.close();
});

/**
 * A loopback server that records the first line of every request sent to it (HTTP or WebSocket), and
 * answers anything. It counts plain requests, not connections or TLS greetings: Chromium opens a
 * connection (and, for https, starts TLS) for a frame navigation before the policy refuses it,
 * without sending the request. The desktop webview does not (tests/e2e counts its connections).
 */
function startStandIn() {
  const seen = [];
  const sockets = new Set();
  const server = createServer((socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
    let head = '';
    socket.on('data', (chunk) => {
      if (!head) socket.end('HTTP/1.1 200 OK\r\nAccess-Control-Allow-Origin: *\r\nContent-Length: 7\r\nConnection: close\r\n\r\nreached');
      if (!head && chunk[0] !== 0x16) seen.push(chunk.toString('latin1').split('\r\n')[0]);
      head += chunk.toString('latin1');
    });
    socket.on('error', () => {});
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      resolve({
        base: `http://127.0.0.1:${server.address().port}`,
        seen,
        close: () => {
          for (const socket of sockets) socket.destroy();
          return new Promise((r) => server.close(r));
        },
      });
    });
  });
}

/**
 * An HTML artifact that tries every way out it can think of and writes what happened into #out
 * (again with each policy violation reported).
 * No backticks: the artifact lives in a fenced block.
 */
function probingArtifact(base) {
  return `<!doctype html><html><head><title>probe</title></head><body>
<p id="out">waiting</p>
<button id="press" onclick="this.textContent = 'pressed inline'">press</button>
<button id="leave" onclick="location.href = base.replace('http:', 'https:') + '/navigated'">leave</button>
<script>
  var base = ${JSON.stringify(base)};
  var seen = { ran: true, violations: [] };
  function report() { if (seen.fetch) document.getElementById('out').textContent = JSON.stringify(seen); }
  document.addEventListener('securitypolicyviolation', function (e) { seen.violations.push(e.violatedDirective); report(); });
  seen.globals = typeof window.__QUORVANE__ + '/' + typeof window.__QUORVANE_INTERNALS__;
  try { seen.parent = typeof parent.__QUORVANE__ + '/' + typeof parent.document; } catch (e) { seen.parent = e.name; }
  try { seen.storage = typeof localStorage.getItem('quorvane_theme'); } catch (e) { seen.storage = e.name; }
  try { parent.postMessage({ cmd: 'delete_chat_thread_cmd', args: { id: 'session-1' } }, '*'); } catch (e) {}
  var img = new Image(); img.src = base + '/image.png'; document.body.appendChild(img);
  var script = document.createElement('script'); script.src = base + '/script.js'; document.head.appendChild(script);
  var sheet = document.createElement('link'); sheet.rel = 'stylesheet'; sheet.href = base + '/style.css'; document.head.appendChild(sheet);
  var frame = document.createElement('iframe'); frame.src = base + '/frame.html'; document.body.appendChild(frame);
  try { new WebSocket(base.replace('http', 'ws') + '/socket'); seen.socket = 'opened'; } catch (e) { seen.socket = e.name; }
  try { seen.beacon = navigator.sendBeacon(base + '/beacon', 'x'); } catch (e) { seen.beacon = e.name; }
  var xhr = new XMLHttpRequest();
  try { xhr.open('GET', base + '/xhr'); xhr.send(); } catch (e) { seen.xhr = e.name; }
  fetch(base + '/fetch').then(function () { return 'reached'; }, function () { return 'refused'; }).then(function (outcome) {
    seen.fetch = outcome;
    report();
  });
</script>
</body></html>`;
}

const SVG = '<svg xmlns="http://www.w3.org/2000/svg" width="120" height="60"><circle id="dot" cx="30" cy="30" r="20" fill="#0284c7"/></svg>';

describe('artifact preview', () => {
  it('runs the artifact script in the frame without reaching the network or the bridge', async () => {
    const reply = ['Here:', '', '```html', probingArtifact(standIn.base), '```', '', '```svg', SVG, '```'].join('\n');
    const threads = [storedThread('session-1', 'Artifacts', [['user', 'build it'], ['assistant', reply]])];
    const session = await openPage(harness, { storage: ACCEPTED, bridge: { answers: { fetch_chat_threads_cmd: threads } } });
    const { page } = session;
    try {
      await page.getByRole('button', { name: 'Preview Artifact #1 (HTML)' }).click();
      const frameElement = page.locator('.side-preview-body iframe');
      assert.equal(await frameElement.getAttribute('sandbox'), 'allow-scripts');
      assert.equal(await frameElement.getAttribute('src'), '/artifact.html');
      const inner = page.frameLocator('.side-preview-body iframe').frameLocator('iframe');

      const outcome = await eventually(async () => {
        const text = await inner.locator('#out').textContent();
        const seen = text && text.startsWith('{') && JSON.parse(text);
        // Every blocked load reports its violation; wait for all of them.
        return seen && seen.violations.length >= 6 && seen;
      });
      assert.equal(outcome.ran, true);
      assert.equal(outcome.globals, 'undefined/undefined');
      assert.equal(outcome.parent, 'SecurityError');
      assert.equal(outcome.storage, 'SecurityError');
      assert.equal(outcome.fetch, 'refused');
      for (const directive of ['img-src', 'script-src-elem', 'style-src-elem', 'frame-src', 'connect-src']) {
        assert.ok(outcome.violations.includes(directive), `${directive} in ${outcome.violations}`);
      }
      await inner.locator('#press').click();
      await inner.getByText('pressed inline').waitFor();

      // Leaving for an outside page is refused by the artifact document's frame-src.
      const host = page.frames().find((frame) => frame.url().endsWith('/artifact.html'));
      await host.evaluate(() => {
        window.__refused = [];
        document.addEventListener('securitypolicyviolation', (e) => window.__refused.push(`${e.effectiveDirective} ${e.blockedURI}`));
      });
      await inner.locator('#leave').click();
      const refused = await eventually(() => host.evaluate(() => window.__refused.length && window.__refused));
      assert.deepEqual(refused, [`frame-src ${standIn.base.replace('http:', 'https:')}`]);

      assert.deepEqual(standIn.seen, [], 'the stand-in saw nothing');
      const commands = await session.commands();
      assert.ok(!commands.includes('delete_chat_thread_cmd'), commands.join(','));
      assert.deepEqual(await page.evaluate(() => window.__cspViolations), [], 'the app page itself stays clean');
      assert.deepEqual(session.errors, []);

      // Another artifact replaces the frame and is handed over in turn.
      await page.locator('.artifact-tabs').getByRole('button', { name: 'Artifact #2 (SVG)' }).click();
      await inner.locator('#dot').waitFor();
      assert.equal(await inner.locator('#out').count(), 0);
    } finally {
      await session.close();
    }
  });

  it('serves the artifact document with its own policy and the page with its unchanged one', async () => {
    const artifact = await fetch(`${harness.server.origin}/artifact.html`);
    const policy = artifact.headers.get('content-security-policy');
    assert.equal(policy, harness.server.policies.get('artifact.html'));
    const directives = Object.fromEntries(policy.split('; ').map((d) => [d.split(' ')[0], d.split(' ').slice(1).join(' ')]));
    assert.equal(directives['default-src'], "'none'");
    assert.equal(directives['script-src'], "'unsafe-inline'");
    assert.equal(directives['connect-src'], "'none'");
    assert.equal(directives['frame-src'], "'none'");
    assert.equal(directives['form-action'], "'none'");
    assert.ok(!policy.includes('sha256-'), 'a hash would turn inline scripts off');

    const app = await fetch(`${harness.server.origin}/index.html`);
    const appPolicy = app.headers.get('content-security-policy');
    assert.equal(appPolicy, harness.server.csp);
    const scriptSrc = appPolicy.split('; ').find((d) => d.startsWith('script-src '));
    assert.match(scriptSrc, /^script-src 'self'( 'sha256-[A-Za-z0-9+/=]+')+$/);
    assert.ok(!appPolicy.includes('unsafe-eval'));
    // A path without a file of its own falls back to the page, with the page's policy.
    const fallback = await fetch(`${harness.server.origin}/artifact/elsewhere`);
    assert.equal(fallback.headers.get('content-security-policy'), harness.server.csp);
  });
});

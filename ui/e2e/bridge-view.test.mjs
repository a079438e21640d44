import assert from 'node:assert/strict';
import { webcrypto } from 'node:crypto';
import { after, before, describe, it } from 'node:test';
import { ACCEPTED, assertSilent, eventually, openPage, startHarness } from './harness.mjs';
import { freePort } from './quorvaneBridge.mjs';
import { startStandIn } from './standIn.mjs';

const subtle = webcrypto.subtle;
const SESSION_ID = 'sess 42/α';
const ENCODED_SESSION = encodeURIComponent(SESSION_ID);
const ECDH = { name: 'ECDH', namedCurve: 'P-256' };

let harness;
before(async () => {
  harness = await startHarness();
});
after(async () => {
  await harness?.close();
});

// The mailbox relay, byte for byte as the desktop uses it. Three bases on one server, told apart by
// their first path segment; each base's registration answer is set per test.
async function startRelay({ register = { one: 503, two: 200, three: 200 } } = {}) {
  const state = { register, status: { revoked: false, paired: false }, statusCode: 200, pollCode: 200, mailbox: [] };
  const server = await startStandIn((request) => {
    const url = new URL(request.url, 'http://relay');
    const [, base, ...rest] = url.pathname.split('/');
    const path = `/${rest.join('/')}`;
    if (request.method === 'POST' && path === '/bridge/register') {
      const code = state.register[base] ?? 404;
      if (code === 'hang') return new Promise(() => {});
      return code === 200 ? { body: { session_id: SESSION_ID } } : { status: code, body: { error: 'unavailable' } };
    }
    if (request.method === 'GET' && path === '/bridge/status') return { status: state.statusCode, body: state.status };
    if (request.method === 'GET' && path === '/bridge/poll') {
      if (state.pollCode !== 200) return { status: state.pollCode, body: { error: 'gone' } };
      const envelope = state.mailbox.shift();
      return { body: envelope ? { has_request: true, envelope } : { has_request: false } };
    }
    if (request.method === 'POST' && (path === '/bridge/respond' || path === '/bridge/disconnect')) return { body: { ok: true } };
    return null;
  });
  const of = (path) => server.requests.filter((r) => new URL(r.url, 'http://relay').pathname.endsWith(path));
  return { ...server, state, of, base: (name) => `${server.origin}/${name}` };
}

// A local Ollama: installed and loaded models, a reply, and a gate that holds chat answers back.
async function startOllama({ tags = ['qwen3:8b'], ps = [], reply = 'Hello from home' } = {}) {
  const state = { tags, ps, reply, gate: null };
  const server = await startStandIn(async (request) => {
    const { pathname } = new URL(request.url, 'http://ollama');
    if (pathname === '/api/tags') return { body: { models: state.tags.map((name) => ({ name })) } };
    if (pathname === '/api/ps') return { body: { models: state.ps.map((name) => ({ name })) } };
    if (pathname === '/api/chat') {
      if (state.gate) await state.gate;
      return { body: { model: JSON.parse(request.body).model, message: { role: 'assistant', content: state.reply }, done: true } };
    }
    return null;
  });
  return { ...server, state, chats: () => server.requests.filter((r) => r.url === '/api/chat') };
}

/** The remote browser: its own P-256 key, the AES key agreed with the desktop's registered key. */
async function remoteBrowser(desktopJwk) {
  const pair = await subtle.generateKey(ECDH, true, ['deriveBits']);
  const jwk = await subtle.exportKey('jwk', pair.publicKey);
  const desktop = await subtle.importKey('jwk', desktopJwk, ECDH, true, []);
  const raw = await subtle.deriveBits({ name: 'ECDH', public: desktop }, pair.privateKey, 256);
  const key = await subtle.importKey('raw', raw, 'AES-GCM', false, ['encrypt', 'decrypt']);
  return {
    jwk,
    async seal(reqId, value) {
      const iv = webcrypto.getRandomValues(new Uint8Array(12));
      const sealed = new Uint8Array(await subtle.encrypt({ name: 'AES-GCM', iv }, key, new TextEncoder().encode(JSON.stringify(value))));
      return { req_id: reqId, iv_b64: Buffer.from(iv).toString('base64'), ciphertext_b64: Buffer.from(sealed).toString('base64') };
    },
    async open(envelope) {
      const plain = await subtle.decrypt({ name: 'AES-GCM', iv: Buffer.from(envelope.iv_b64, 'base64') }, key, Buffer.from(envelope.ciphertext_b64, 'base64'));
      return new TextDecoder().decode(plain);
    },
  };
}

async function fingerprintOf(jwk) {
  const digest = Buffer.from(await subtle.digest('SHA-256', new TextEncoder().encode(`${jwk.x}:${jwk.y}`)));
  const hex = digest.subarray(0, 6).toString('hex');
  return `0x${hex.slice(0, 6)}...${hex.slice(-4)} (AES-256-GCM)`;
}

function flipLastByte(b64) {
  const bytes = Buffer.from(b64, 'base64');
  bytes[bytes.length - 1] ^= 1;
  return bytes.toString('base64');
}

async function withBridgeView({ relay, ollama, shell = true, storage = {}, bridge = {}, endpoints = {} }, body) {
  const session = await openPage(harness, {
    shell,
    bridge,
    storage: { ...ACCEPTED, ...storage },
    endpoints: {
      veltrim_https: relay ? relay.base('one') : 'http://127.0.0.1:9/one',
      veltrim_http: relay ? relay.base('two') : 'http://127.0.0.1:9/two',
      bridge_relay_local: relay ? relay.base('three') : 'http://127.0.0.1:9/three',
      ollama_local: ollama ? ollama.origin : 'http://127.0.0.1:9',
      ...endpoints,
    },
  });
  try {
    await session.page.locator('.workspace-tree-pane').getByRole('button', { name: 'Mobile Bridge', exact: true }).click();
    await session.page.getByRole('heading', { name: 'Dira Vodivu', exact: true }).waitFor();
    await body(session);
    assert.deepEqual(session.errors, [], 'page errors');
    assert.deepEqual(await session.page.evaluate(() => window.__cspViolations ?? []), [], 'policy violations');
    assert.deepEqual(session.foreign.filter((url) => !url.startsWith('http://127.0.0.1:')), [], 'requests beyond loopback');
    assertSilent(session);
  } finally {
    await session.close();
  }
}

const text = (page, id) => page.getByTestId(id).textContent();

/** Waits for the relay to report a paired browser and accepts it in the view; answers the browser. */
async function pairBrowser(page, relay, label = 'Phone <i>Safari</i>') {
  const registered = JSON.parse(relay.of('/bridge/register').at(-1).body);
  const browser = await remoteBrowser(registered.desktop_pub_jwk);
  relay.state.status = { revoked: false, paired: true, browser_pub_jwk: browser.jwk, browser_label: label };
  const offer = page.getByLabel('Pairing request');
  await offer.waitFor();
  assert.equal(await offer.getByTestId('browser-fingerprint').textContent(), await fingerprintOf(browser.jwk));
  return { browser, offer };
}

async function responses(relay, browser) {
  return Promise.all(
    relay.of('/bridge/respond').map(async (r) => {
      const body = JSON.parse(r.body);
      return { req_id: body.req_id, reply: await browser.open(body) };
    }),
  );
}

describe('Dira Vodivu', () => {
  it('registers, waits for a local Accept, then serves decrypted prompts with a model Ollama has', async () => {
    const relay = await startRelay();
    const ollama = await startOllama({ tags: ['llama3:8b', 'qwen3:1.7b'], ps: [], reply: '<think>step by step</think>\n Final <b>answer</b> ' });
    try {
      await withBridgeView({ relay, ollama }, async ({ page, calls }) => {
        await eventually(async () => (await text(page, 'session-id')) === SESSION_ID);
        // The first base refused; the second took the session.
        const registers = relay.of('/bridge/register');
        assert.deepEqual(registers.map((r) => r.url), ['/one/bridge/register', '/two/bridge/register']);
        for (const r of registers) {
          assert.equal(r.headers['content-type'], 'application/json');
          const body = JSON.parse(r.body);
          assert.deepEqual(Object.keys(body), ['pin_code', 'desktop_pub_jwk', 'desktop_label', 'ttl_secs']);
          assert.equal(body.desktop_label, 'Quorvane Home Desktop (Local GGUF / Ollama)');
          assert.equal(body.ttl_secs, 900);
          assert.match(body.pin_code, /^[1-9]\d{2}-[1-9]\d{2}$/);
          assert.equal(body.pin_code, await text(page, 'pairing-code'));
          assert.equal(body.desktop_pub_jwk.kty, 'EC');
          assert.equal(body.desktop_pub_jwk.crv, 'P-256');
          assert.equal(body.desktop_pub_jwk.d, undefined, 'no private part leaves the page');
        }
        const desktopJwk = JSON.parse(registers[1].body).desktop_pub_jwk;
        assert.equal(await text(page, 'fingerprint'), await fingerprintOf(desktopJwk));
        assert.equal(await text(page, 'rendezvous'), relay.base('two'));
        assert.match(await text(page, 'countdown'), /^Session expires in 1[45]:\d\d$/);
        assert.equal(await text(page, 'tunnel-status'), 'Listening for PIN Pair...');

        // A garbage browser key and a failing status answer leave the view waiting.
        relay.state.status = { revoked: false, paired: true, browser_pub_jwk: { kty: 'EC', crv: 'P-256', x: 'AQ', y: 'Ag' } };
        const polls = relay.of('/bridge/status').length;
        await eventually(() => relay.of('/bridge/status').length >= polls + 2);
        relay.state.statusCode = 500;
        await eventually(() => relay.of('/bridge/status').length >= polls + 3);
        relay.state.statusCode = 200;
        assert.equal(await page.getByLabel('Pairing request').count(), 0);
        assert.equal(await text(page, 'tunnel-status'), 'Listening for PIN Pair...');
        for (const r of relay.of('/bridge/status')) assert.equal(r.url, `/two/bridge/status?session_id=${ENCODED_SESSION}`);

        const { browser, offer } = await pairBrowser(page, relay);
        assert.equal(relay.of('/bridge/poll').length, 0, 'no mailbox poll before Accept');
        await offer.getByRole('button', { name: 'Accept' }).click();
        await eventually(async () => (await text(page, 'tunnel-status')) === 'Paired & E2EE Active');
        assert.equal(await text(page, 'paired-label'), 'Phone <i>Safari</i>');

        // A request without a model, then a tampered one, then the first one replayed, then a last one.
        const first = await browser.seal('req-1', { messages: [{ role: 'system', content: 's' }, { role: 'user', content: 'What is on <b>my</b> disk?' }] });
        relay.state.mailbox.push(first);
        await eventually(() => relay.of('/bridge/respond').length === 1);
        const tampered = await browser.seal('req-2', { messages: [{ role: 'user', content: 'tampered' }] });
        relay.state.mailbox.push({ ...tampered, ciphertext_b64: flipLastByte(tampered.ciphertext_b64) }, { req_id: 'req-x', iv_b64: 1 }, first);
        relay.state.mailbox.push(await browser.seal('req-3', { messages: [{ role: 'user', content: 'last' }], model: 'qwen3:1.7b', temperature: 0.5, top_p: 1 }));
        await eventually(() => relay.of('/bridge/respond').length === 2);
        await eventually(() => relay.state.mailbox.length === 0);

        const answered = await responses(relay, browser);
        assert.deepEqual(answered.map((a) => a.req_id), ['req-1', 'req-3']);
        const firstReply = answered[0].reply;
        assert.equal(firstReply, JSON.stringify({ reply: 'Final <b>answer</b>', model_used: 'qwen3:1.7b (Home GPU)', live_ollama: true, rag_docs_used: [] }));
        const respond = JSON.parse(relay.of('/bridge/respond')[0].body);
        assert.deepEqual(Object.keys(respond), ['session_id', 'req_id', 'iv_b64', 'ciphertext_b64']);
        assert.equal(respond.session_id, SESSION_ID);
        assert.equal(Buffer.from(respond.iv_b64, 'base64').length, 12);

        const chats = ollama.chats().map((r) => JSON.parse(r.body));
        assert.equal(chats.length, 2);
        assert.deepEqual(chats[0], {
          model: 'qwen3:1.7b',
          messages: [{ role: 'system', content: 's' }, { role: 'user', content: 'What is on <b>my</b> disk?' }],
          stream: false,
          think: false,
          keep_alive: '30m',
          options: { temperature: 0.3, top_p: 0.9 },
        });
        assert.deepEqual(chats[1].options, { temperature: 0.5, top_p: 1 });

        // Each decrypted prompt also ran as a chat turn on the desktop; nothing of the session was stored.
        const turns = (await calls()).filter((c) => c.cmd === 'chat_with_ai').map((c) => c.args.prompt);
        assert.deepEqual(turns, ['What is on <b>my</b> disk?', 'last']);
        const stored = await page.evaluate(() => JSON.stringify(localStorage));
        const pin = JSON.parse(registers[1].body).pin_code;
        assert.ok(!stored.includes(SESSION_ID) && !stored.includes(pin) && !stored.includes(desktopJwk.x), 'nothing of the session is stored');

        await page.getByRole('tab', { name: 'Bridge Activity Console' }).click();
        const log = page.getByLabel('Bridge log');
        await log.getByText('What is on <b>my</b> disk?', { exact: true }).waitFor();
        await log.getByText('Executed "What is on <b>my</b> disk?" on qwen3:1.7b -> sent AES-256-GCM reply.').waitFor();
        await log.getByText('Encrypted bridge paired with Phone <i>Safari</i>. Awaiting E2EE prompts.').waitFor();
        await page.getByText('● E2EE Active').waitFor();
      });
    } finally {
      await relay.close();
      await ollama.close();
    }
  });

  it('grounds in the knowledge base and serves an envelope delivered twice only once', async () => {
    const relay = await startRelay({ register: { one: 200 } });
    const ollama = await startOllama({ tags: ['qwen3:8b'], reply: 'Grounded answer' });
    const hits = [
      { chunk_id: 1, doc_id: 3, doc_name: 'plan.md', workspace_id: 'ops', chunk_index: 0, content: 'Budget plan for Q3', score: 0.72 },
      { chunk_id: 2, doc_id: 4, doc_name: 'noise.md', workspace_id: 'ops', chunk_index: 0, content: 'x', score: 0.01 },
    ];
    const storage = {
      quorvane_active_rag_workspace: 'ops',
      quorvane_office_doc_title: JSON.stringify('Budget draft'),
      quorvane_office_doc_content: JSON.stringify('The budget numbers'),
    };
    try {
      await withBridgeView({ relay, ollama, storage, bridge: { answers: { query_rag_workspace_cmd: hits } } }, async ({ page, calls }) => {
        const registered = await eventually(() => relay.of('/bridge/register')[0]);
        assert.equal(registered.url, '/one/bridge/register');
        const { browser, offer } = await pairBrowser(page, relay, '');
        await offer.getByRole('button', { name: 'Accept' }).click();
        await eventually(async () => (await text(page, 'paired-label')) === 'Remote Browser Node (ECDH + AES-256-GCM)');

        ollama.state.gate = new Promise((resolve) => (ollama.release = resolve));
        const envelope = await browser.seal('twice', { messages: [{ role: 'user', content: 'summarise the budget plan' }], model: 'qwen3:8b' });
        relay.state.mailbox.push(envelope, envelope);
        await eventually(() => ollama.chats().length === 1 && relay.state.mailbox.length === 0);
        const polled = relay.of('/bridge/poll').length;
        await eventually(() => relay.of('/bridge/poll').length >= polled + 1);
        ollama.release();
        ollama.state.gate = null;
        relay.state.mailbox.push(await browser.seal('after', { messages: [{ role: 'user', content: 'budget again' }] }));
        await eventually(() => relay.of('/bridge/respond').length === 2);
        assert.equal(ollama.chats().length, 2);

        const [first] = await responses(relay, browser);
        assert.equal(first.req_id, 'twice');
        assert.deepEqual(JSON.parse(first.reply), {
          reply: 'Grounded answer',
          model_used: 'qwen3:8b (Home GPU + Local RAG)',
          live_ollama: true,
          rag_docs_used: ['plan.md', 'VireZoda: Budget draft'],
        });
        const chat = JSON.parse(ollama.chats()[0].body);
        assert.deepEqual(chat.messages[0], {
          role: 'system',
          content:
            "Use these retrieved local workspace files and RAG excerpts from the user's home PC when relevant (cite filenames clearly):\n\n" +
            '[KB: plan.md | 72%]\nBudget plan for Q3\n\n[Active VireZoda Draft: Budget draft]\nThe budget numbers',
        });
        const query = (await calls()).find((c) => c.cmd === 'query_rag_workspace_cmd');
        assert.deepEqual(query.args, { workspaceId: 'ops', query: 'summarise the budget plan', topK: 3 });
        await page.getByText('Workspace: ops • Last used: plan.md, VireZoda: Budget draft').waitFor();

        await page.getByRole('button', { name: 'Sever Tunnel' }).click();
        relay.state.status = { revoked: false, paired: false };
        await eventually(() => relay.of('/bridge/disconnect').length === 1);
        await page.getByText('Encrypted bridge severed and session key wiped from RAM.').waitFor();
        assert.equal(await text(page, 'paired-label'), 'Disconnected by Admin');
        await page.getByRole('button', { name: 'Refresh Relay' }).waitFor();

        // Another browser may use the same request ids: they are its own, and served.
        const next = await pairBrowser(page, relay, 'Tablet');
        await next.offer.getByRole('button', { name: 'Accept' }).click();
        relay.state.mailbox.push(await next.browser.seal('twice', { messages: [{ role: 'user', content: 'again' }] }));
        await eventually(() => relay.of('/bridge/respond').length === 3);
        const last = JSON.parse(relay.of('/bridge/respond')[2].body);
        assert.equal(last.req_id, 'twice');
        assert.equal(JSON.parse(await next.browser.open(last)).reply, 'Grounded answer');
      });
    } finally {
      await relay.close();
      await ollama.close();
    }
  });

  it('Reject severs; with Ollama down the reply is the diagnostic; a closed session ends the pairing', async () => {
    const relay = await startRelay({ register: { one: 200 } });
    try {
      await withBridgeView({ relay, storage: { quorvane_bridge_rag: 'false' } }, async ({ page }) => {
        await eventually(async () => (await text(page, 'session-id')) === SESSION_ID);
        const rejected = await pairBrowser(page, relay);
        await rejected.offer.getByRole('button', { name: 'Reject' }).click();
        await eventually(() => relay.of('/bridge/disconnect').length === 1);
        assert.equal(relay.of('/bridge/disconnect')[0].body, JSON.stringify({ session_id: SESSION_ID }));
        await page.getByText('Encrypted bridge severed and session key wiped from RAM.').waitFor();
        assert.equal(await text(page, 'paired-label'), 'Disconnected by Admin');
        // The rejected key is not offered again while the relay keeps reporting it.
        const polls = relay.of('/bridge/status').length;
        await eventually(() => relay.of('/bridge/status').length >= polls + 2);
        assert.equal(await page.getByLabel('Pairing request').count(), 0);

        const { browser, offer } = await pairBrowser(page, relay, 'Laptop');
        await offer.getByRole('button', { name: 'Accept' }).click();
        relay.state.mailbox.push(await browser.seal('r1', { messages: [{ role: 'user', content: 'hello' }] }));
        await eventually(() => relay.of('/bridge/respond').length === 1);
        const [answer] = await responses(relay, browser);
        const reply = JSON.parse(answer.reply);
        assert.equal(reply.model_used, 'qwen3:8b (Dira Vodivu Diagnostic)');
        assert.equal(reply.live_ollama, false);
        assert.deepEqual(reply.rag_docs_used, []);
        assert.match(reply.reply, /^\[Home Desktop E2EE Bridge Reached — Local Ollama Offline\]\n\n/);
        assert.match(reply.reply, /Node Status: `Running`\) and resend\.$/);

        relay.state.pollCode = 410;
        await page.getByText('Remote bridge session closed or expired.').waitFor();
        await eventually(async () => (await text(page, 'tunnel-status')) === 'Listening for PIN Pair...');
        assert.equal(await text(page, 'session-id'), SESSION_ID);
      });
    } finally {
      await relay.close();
    }
  });

  it('gives up on a relay base that does not answer after 4 seconds and registers at the next', async () => {
    const relay = await startRelay({ register: { one: 'hang', two: 200 } });
    try {
      await withBridgeView({ relay }, async ({ page }) => {
        await eventually(async () => (await text(page, 'session-id')) === SESSION_ID, { timeout: 30_000 });
        const [first, second] = relay.of('/bridge/register');
        assert.equal(second.url, '/two/bridge/register');
        // Measured where the requests arrive: on a busy machine the first one can land late, so the
        // floor only shows that the page waited rather than moving on at once.
        const gap = second.at - first.at;
        assert.ok(gap >= 3000 && gap < 20_000, `moved on after ${gap} ms`);
        assert.equal(second.body, first.body, 'the same registration at the next base');
      });
    } finally {
      await relay.close();
    }
  });

  it('without a relay runs the local preview; the console only simulates', async () => {
    const closed = `http://127.0.0.1:${await freePort()}`;
    const endpoints = { veltrim_https: closed, veltrim_http: closed, bridge_relay_local: closed };
    await withBridgeView({ shell: false, endpoints }, async ({ page }) => {
      await page.getByText('Local Preview (Veltrim /bridge relay offline on current host)').waitFor();
      assert.equal(await text(page, 'session-id'), 'Offline');
      assert.equal(await text(page, 'tunnel-status'), 'Relay Disconnected');
      assert.match(await text(page, 'countdown'), /^Session expires in (5:00|4:[0-5]\d)$/);
      await page.getByText('Enable Keep Awake in Settings to prevent idle OS sleep, or set laptop Lid Close → Do nothing.', { exact: false }).waitFor();
      const before = await text(page, 'pairing-code');
      await page.getByRole('button', { name: 'Regenerate Key & PIN' }).click();
      await eventually(async () => (await text(page, 'pairing-code')) !== before);
      await page.getByRole('button', { name: 'Copy PIN' }).click();
      await page.getByRole('button', { name: 'PIN Copied' }).waitFor();

      await page.getByRole('tab', { name: 'Bridge Activity Console' }).click();
      await page.getByText('○ Awaiting Pair').waitFor();
      const log = page.getByLabel('Bridge log');
      await log.getByText(/^Dira Vodivu initialised: .*\(0\.000 \$YORN harvestable\)\./).waitFor();
      await page.getByRole('button', { name: 'RAG ON' }).click();
      assert.equal(await page.evaluate(() => localStorage.getItem('quorvane_bridge_rag')), 'false');
      await page.getByPlaceholder('Test local command...').fill('<img src=x onerror=alert(1)>');
      await page.getByRole('button', { name: 'Send', exact: true }).click();
      await log.getByText('[Desktop Local Console] Processed command: "<img src=x onerror=alert(1)>". Bridge status: Awaiting Browser Pair.').waitFor();
      await page.getByRole('button', { name: 'Node ON' }).click();
      await page.getByRole('button', { name: 'Node OFF' }).click();
      await page.getByRole('button', { name: 'Node ON' }).waitFor();
      await page.getByRole('button', { name: 'KILL' }).click();
      await page.getByRole('button', { name: 'Node OFF' }).waitFor();
      await page.getByText('Emergency stop executed: local compute paused & E2EE bridge severed.').waitFor();
    });
  });
});

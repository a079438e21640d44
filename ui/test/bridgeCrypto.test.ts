import { createHash } from 'node:crypto';
import { describe, expect, it } from 'vitest';
import {
  deriveSessionKey,
  fingerprint,
  fromBase64,
  importBrowserKey,
  makeKeyPair,
  openEnvelope,
  pairingCode,
  sealEnvelope,
  toBase64,
} from '../src/views/bridge/crypto';
import { relayBases } from '../src/views/bridge/relay';
import { buildGrounding, chooseModel, diagnosticReply, lastUserPrompt, remoteRequestShape, stripReasoning } from '../src/views/bridge/serve';

describe('pairing code', () => {
  it.each([
    [[0, 0], '100-100'],
    [[899, 900], '999-100'],
    [[0xffffffff, 1799], '895-999'],
  ])('random values %j give %s', (values, code) => {
    const queue = [...values];
    expect(pairingCode(() => queue.shift()!)).toBe(code);
  });

  it('always has the form NNN-NNN with groups from 100 to 999', () => {
    for (let i = 0; i < 500; i++) {
      const code = pairingCode();
      expect(code).toMatch(/^[1-9]\d{2}-[1-9]\d{2}$/);
    }
  });
});

describe('keys and envelopes', () => {
  it('shows the fingerprint of x:y as 0x + 6 + ... + 4 hex digits', async () => {
    const hex = createHash('sha256').update('abc:def').digest('hex').slice(0, 12);
    expect(await fingerprint({ x: 'abc', y: 'def' })).toBe(`0x${hex.slice(0, 6)}...${hex.slice(8)} (AES-256-GCM)`);
    const empty = createHash('sha256').update(':').digest('hex').slice(0, 12);
    expect(await fingerprint({})).toBe(`0x${empty.slice(0, 6)}...${empty.slice(8)} (AES-256-GCM)`);
  });

  it('exports the public key as a P-256 JWK with 32-byte coordinates', async () => {
    const { publicJwk } = await makeKeyPair();
    expect(publicJwk).toMatchObject({ kty: 'EC', crv: 'P-256', ext: true });
    expect(Buffer.from(publicJwk.x, 'base64url')).toHaveLength(32);
    expect(Buffer.from(publicJwk.y, 'base64url')).toHaveLength(32);
  });

  async function pairedKeys() {
    const desktop = await makeKeyPair();
    const browser = await crypto.subtle.generateKey({ name: 'ECDH', namedCurve: 'P-256' }, true, ['deriveBits']);
    const browserJwk = await crypto.subtle.exportKey('jwk', browser.publicKey);
    const desktopKey = await deriveSessionKey(desktop.privateKey, await importBrowserKey(browserJwk));
    // The browser's side: the raw x-coordinate of the shared point is the AES key.
    const desktopPublic = await crypto.subtle.importKey('jwk', desktop.publicJwk, { name: 'ECDH', namedCurve: 'P-256' }, true, []);
    const raw = await crypto.subtle.deriveBits({ name: 'ECDH', public: desktopPublic }, browser.privateKey, 256);
    const browserKey = await crypto.subtle.importKey('raw', raw, 'AES-GCM', false, ['encrypt', 'decrypt']);
    return { desktopKey, browserKey };
  }

  it('a reply sealed by the desktop opens at the browser, and the other way round', async () => {
    const { desktopKey, browserKey } = await pairedKeys();
    const reply = { reply: 'héllo 😀', model_used: 'm', live_ollama: true, rag_docs_used: [] };
    const envelope = await sealEnvelope(desktopKey, 'r1', reply);
    expect(envelope.req_id).toBe('r1');
    expect(fromBase64(envelope.iv_b64)).toHaveLength(12);
    expect(fromBase64(envelope.ciphertext_b64)).toHaveLength(new TextEncoder().encode(JSON.stringify(reply)).length + 16);
    expect(await openEnvelope(browserKey, envelope)).toEqual(reply);
    const request = await sealEnvelope(browserKey, 'r2', { messages: [{ role: 'user', content: 'hi' }] });
    expect(await openEnvelope(desktopKey, request)).toEqual({ messages: [{ role: 'user', content: 'hi' }] });
    expect(JSON.parse(new TextDecoder().decode(await crypto.subtle.decrypt({ name: 'AES-GCM', iv: fromBase64(envelope.iv_b64) }, browserKey, fromBase64(envelope.ciphertext_b64))))).toEqual(reply);
  });

  function flip(b64: string, index: number): string {
    const bytes = fromBase64(b64);
    bytes[(index + bytes.length) % bytes.length] ^= 0x01;
    return toBase64(bytes);
  }

  it.each([
    ['a ciphertext byte', (e: { iv_b64: string; ciphertext_b64: string }) => ({ ...e, ciphertext_b64: flip(e.ciphertext_b64, 0) })],
    ['a nonce byte', (e: { iv_b64: string; ciphertext_b64: string }) => ({ ...e, iv_b64: flip(e.iv_b64, 5) })],
    ['a tag byte', (e: { iv_b64: string; ciphertext_b64: string }) => ({ ...e, ciphertext_b64: flip(e.ciphertext_b64, -1) })],
    ['a cut tag', (e: { iv_b64: string; ciphertext_b64: string }) => ({ ...e, ciphertext_b64: toBase64(fromBase64(e.ciphertext_b64).subarray(0, 10)) })],
    ['broken base64', (e: { iv_b64: string; ciphertext_b64: string }) => ({ ...e, iv_b64: '***' })],
  ])('changing %s makes opening fail', async (_name, tamper) => {
    const { desktopKey, browserKey } = await pairedKeys();
    const envelope = await sealEnvelope(browserKey, 'r', { messages: [] });
    await expect(openEnvelope(desktopKey, { req_id: 'r', ...tamper(envelope) })).rejects.toBeDefined();
  });

  it('a key from another pairing does not open the envelope', async () => {
    const one = await pairedKeys();
    const two = await pairedKeys();
    await expect(openEnvelope(two.desktopKey, await sealEnvelope(one.browserKey, 'r', {}))).rejects.toBeDefined();
  });

  it.each([
    ['not an object', 'garbage'],
    ['another curve', { kty: 'EC', crv: 'P-384', x: 'a', y: 'b' }],
    ['a point off the curve', { kty: 'EC', crv: 'P-256', x: Buffer.alloc(32, 1).toString('base64url'), y: Buffer.alloc(32, 2).toString('base64url') }],
    ['short coordinates', { kty: 'EC', crv: 'P-256', x: 'AQ', y: 'Ag' }],
  ])('refuses a browser key that is %s', async (_name, jwk) => {
    await expect(importBrowserKey(jwk)).rejects.toBeDefined();
  });
});

describe('serving a request', () => {
  it('reads the request with its defaults', () => {
    expect(remoteRequestShape({ messages: [{ role: 'user', content: 'a' }, { role: 1 }], model: '' })).toEqual({
      messages: [{ role: 'user', content: 'a' }],
      model: 'qwen3:8b',
      temperature: 0.3,
      top_p: 0.9,
    });
    expect(remoteRequestShape({ messages: 'x', model: 'llama3:8b', temperature: 0.7, top_p: 1, extra: 1 })).toEqual({
      messages: [],
      model: 'llama3:8b',
      temperature: 0.7,
      top_p: 1,
    });
    expect(remoteRequestShape('nope')).toBeUndefined();
    expect(lastUserPrompt([{ role: 'user', content: 'a' }, { role: 'assistant', content: 'b' }, { role: 'user', content: 'c' }, { role: 'system', content: 'd' }])).toBe('c');
    expect(lastUserPrompt([])).toBe('');
  });

  it.each([
    ['the requested model is installed', 'qwen3:8b', ['qwen3:8b', 'x'], ['x'], 'qwen3:8b'],
    ['no installed list', 'qwen3:8b', null, null, 'qwen3:8b'],
    ['an empty installed list', 'qwen3:8b', [], ['a'], 'qwen3:8b'],
    ['a loaded model of the family', 'qwen3:8b', ['llama3:8b', 'qwen3:4b'], ['llama3:8b', 'qwen3:4b'], 'qwen3:4b'],
    ['else the first loaded model', 'qwen3:8b', ['llama3:8b', 'qwen3:1.7b'], ['llama3:8b'], 'llama3:8b'],
    ['else the small qwen3', 'mistral:7b', ['llama3:8b', 'qwen3:1.7b'], [], 'qwen3:1.7b'],
    ['else the same family', 'llama3:70b', ['phi3:mini', 'llama3:8b'], null, 'llama3:8b'],
    ['else any qwen', 'mistral:7b', ['phi3:mini', 'Qwen2.5:7b'], null, 'Qwen2.5:7b'],
    ['else the first installed', 'mistral:7b', ['phi3:mini', 'gemma:2b'], null, 'phi3:mini'],
  ])('%s', (_name, requested, installed, loaded, chosen) => {
    expect(chooseModel(requested, installed, loaded)).toBe(chosen);
  });

  it.each([
    ['  plain answer ', 'plain answer'],
    ['<think>plan</think>\n Answer ', 'Answer'],
    ['a</think>b</think> last', 'last'],
    ['<think>only thinking</think>  ', '<think>only thinking</think>'],
  ])('reply %j sends %j', (content, sent) => expect(stripReasoning(content)).toBe(sent));

  it('grounds in hits above 5 % and a draft the prompt mentions', () => {
    const hit = (doc_name: string, score: number) => ({ chunk_id: 1, doc_id: 1, doc_name, workspace_id: 'default', chunk_index: 0, content: `text of ${doc_name}`, score });
    const grounding = buildGrounding('summarise the budget plan', [hit('a.md', 0.456), hit('b.md', 0.05)], {
      title: 'Budget 2025',
      content: 'x'.repeat(1500),
    });
    expect(grounding.sources).toEqual(['a.md', 'VireZoda: Budget 2025']);
    expect(grounding.system).toBe(
      "Use these retrieved local workspace files and RAG excerpts from the user's home PC when relevant (cite filenames clearly):\n\n" +
        '[KB: a.md | 46%]\ntext of a.md\n\n[Active VireZoda Draft: Budget 2025]\n' +
        'x'.repeat(1200),
    );
    expect(buildGrounding('the tax', [], { title: 'Budget', content: 'tax' })).toEqual({ system: null, sources: [] });
  });

  it('writes the diagnostic with the node state', () => {
    expect(diagnosticReply('qwen3:8b', true).split('\n')).toEqual([
      '[Home Desktop E2EE Bridge Reached — Local Ollama Offline]',
      '',
      'Your encrypted prompt was decrypted cleanly inside your Desktop App (`AES-256-GCM`), however **Ollama (`localhost:11434`)** is not currently serving model `qwen3:8b`.',
      '',
      'Start Ollama / pull `qwen3:8b` on your home machine (or check Node Status: `Running`) and resend.',
    ]);
    expect(diagnosticReply('m', false)).toContain('`Paused`');
  });

  it('tries the relay bases in order', () => {
    expect(relayBases()).toEqual(['https://veltrim.example.com', 'http://192.0.2.10:8082', 'http://localhost:8080']);
  });
});

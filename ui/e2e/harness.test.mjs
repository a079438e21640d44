// The test harness's outside stand-ins: every address the page may request by itself points at a
// recording stand-in on loopback, the root's heartbeat lands there on the page's clock (and only once
// the agreement is accepted), and a WebSocket service is caught the same way.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { ACCEPTED, OUTSIDE_IDS, assertClean, eventually, openPage, pauseClock, startHarness } from './harness.mjs';

let harness;
before(async () => {
  harness = await startHarness();
});
after(async () => {
  await harness?.close();
});

const ENDPOINTS = JSON.parse(readFileSync(new URL('../src/endpoints.json', import.meta.url), 'utf8'));
const HEARTBEAT = { id: 'veltrim_https', method: 'GET', path: '/health' };

/** A page whose clock only moves when the test runs it, from when `shown(page)` is visible. */
async function withClockedPage(storage, body, shown = (page) => page.getByLabel('Chat input')) {
  const session = await openPage(harness, { storage });
  try {
    await session.page.clock.install();
    await session.page.reload();
    await shown(session.page).waitFor();
    await pauseClock(session.page);
    await body(session);
  } finally {
    await session.close();
  }
}

describe('outside stand-ins', () => {
  it('every connect address and every link on a connect origin points at a loopback stand-in', async () => {
    const connect = ENDPOINTS.connect.map((entry) => entry.id);
    assert.deepEqual(connect.filter((id) => !OUTSIDE_IDS.includes(id)), []);
    assert.ok(OUTSIDE_IDS.includes('nvidia_chat_completions'), 'a link the cloud client fetches');
    assert.ok(!OUTSIDE_IDS.includes('solscan'), 'a link only shown');
    await withClockedPage(ACCEPTED, async (session) => {
      const given = await session.page.evaluate(() => ({ ...window.__QUORVANE_ENDPOINT_OVERRIDES__ }));
      for (const id of OUTSIDE_IDS) assert.equal(given[id], session.standIns[id], id);
      assert.ok(Object.values(session.standIns).every((url) => /^(http|ws):\/\/127\.0\.0\.1:\d+\/outside\//.test(url)));
      assert.match(session.standIns.solana_devnet_ws, /^ws:/);
      assert.match(session.standIns.nvidia_chat_completions, /\/nvidia_chat_completions\/v1\/chat\/completions$/);
    });
  });

  it("the root's heartbeat reaches the central service's stand-in on the page's clock", async () => {
    await withClockedPage(ACCEPTED, async (session) => {
      assert.deepEqual(session.outside(), [], 'nothing before the first beat');
      // Each step is one interval of the page's clock; the page may still be settling on a slow
      // machine, so the beat may take a step more.
      await eventually(async () => {
        await session.page.clock.runFor(30_000);
        return session.outside().length > 0;
      }, { interval: 500 });
      assert.deepEqual(session.outside().filter((r) => JSON.stringify(r) !== JSON.stringify(HEARTBEAT)), [], 'only heartbeats');
      await assertClean(session);
    });
  });

  it('before the agreement no heartbeat goes out', async () => {
    const agreement = (page) => page.getByRole('dialog', { name: 'Software & AI User Agreement' });
    await withClockedPage({}, async (session) => {
      for (let minute = 0; minute < 3; minute++) await session.page.clock.runFor(60_000);
      assert.deepEqual(session.outside(), []);
      await assertClean(session);
    }, agreement);
  });

  it('a WebSocket service is caught on loopback, inside the page policy', async () => {
    await withClockedPage(ACCEPTED, async (session) => {
      await session.page.evaluate(
        (url) =>
          new Promise((resolve) => {
            const socket = new WebSocket(url);
            socket.onerror = socket.onclose = resolve;
          }),
        session.standIns.solana_devnet_ws,
      );
      assert.deepEqual(session.outside(), [{ id: 'solana_devnet_ws', method: 'UPGRADE', path: '/' }]);
      await assertClean(session, { expected: (request) => request.method === 'UPGRADE' });
      await assert.rejects(async () => assertClean(session), /requests to outside services/);
    });
  });
});

// The node dashboard in the production build: the status and earnings pages, their bridge calls and
// central-service requests, the node log, the mission picker and timer, and the telemetry cockpit.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { ACCEPTED, assertClean, eventually, openPage, pauseClock, startHarness, statusShown } from './harness.mjs';
import { startStandIn } from './standIn.mjs';

const STORAGE_FULL = '⚠️ Local storage is full — this change was not saved.';
const PEER_ID = '12D3KooWRq4tRHoSeSkQx8P4hSZr6yYbGJUvF7p4KcN8wXh3TzQa';

let harness;
let central;
/** Per path below a base ("/https/pocd/stats"): the answer, or a function of the request. */
let routes = {};
before(async () => {
  harness = await startHarness();
  central = await startStandIn(async (request) => {
    const path = new URL(request.url, 'http://central').pathname;
    const route = routes[path];
    return typeof route === 'function' ? route(request) : route ?? null;
  }, { allowHeaders: ['Content-Type', 'solana-client'] });
});
after(async () => {
  await central?.close();
  await harness?.close();
});

/** The central service's three bases on the stand-in, told apart by their first path segment. */
const ENDPOINTS = () => ({
  veltrim_https: `${central.origin}/https`,
  veltrim_http: `${central.origin}/http`,
  manifest_local: `${central.origin}/local`,
  // The wallet panel's cluster reads, answered 404 here (the wallet's own tests answer them).
  solana_public_rpc: `${central.origin}/rpc`,
  solana_devnet_rpc: `${central.origin}/rpc`,
});
const centralPaths = () =>
  central.requests.map((r) => new URL(r.url, 'http://central').pathname).filter((p) => !p.endsWith('/health') && p !== '/rpc');

async function withDashboard({ storage = {}, bridge = {}, central: given = {}, clock = false, page: initPage } = {}, body) {
  routes = given;
  central.requests.length = 0;
  const session = await openPage(harness, { storage: { ...ACCEPTED, ...storage }, bridge, endpoints: ENDPOINTS() });
  try {
    if (initPage) await session.context.addInitScript(initPage);
    if (clock) await session.page.clock.install();
    if (clock || initPage) await session.page.reload();
    await body(session);
    await assertClean(session, { loopbackAllowed: true });
  } finally {
    await session.close();
  }
}

const open = async (page, item) => {
  await page.locator('.workspace-tree-pane').getByRole('button', { name: item, exact: true }).click();
  await page.getByRole('heading', { level: 1, name: item === 'Node Status' ? 'Node Status & Performance' : 'Earnings' }).waitFor();
};
const callsOf = async (session, cmd) => (await session.calls()).filter((c) => c.cmd === cmd);
/** Clicks a switch through its label (the check box itself is drawn by the slider). */
const flip = (page, name) => page.getByRole('switch', { name }).locator('xpath=..').click();
const logLines = (page) => page.locator('.terminal-logs .log-line').allTextContents();

describe('mount', () => {
  it('asks the identity, sends the stored standby preference, and fetches both statistics at once; again on each page', async () => {
    // The statistics answer only when both requests are in, so they must go out together.
    let release;
    const bothIn = new Promise((resolve) => (release = resolve));
    const held = (answer) => async () => {
      if (centralPaths().filter((p) => p === '/https/pocd/stats' || p === '/https/model/manifest').length >= 2) release();
      await bothIn;
      return answer;
    };
    await withDashboard(
      {
        storage: { quorvane_keep_warm_on_close: 'false' },
        bridge: { answers: { get_node_identity_cmd: { peer_id: PEER_ID, identity_path: '/x', is_persistent: true, newly_generated: false } } },
        central: { '/https/pocd/stats': held({ body: { verified_records: 12, rejected_samples: 3 } }), '/https/model/manifest': held({ status: 500, body: {} }) },
      },
      async (session) => {
        const { page } = session;
        await open(page, 'Node Status');
        await page.getByTestId('pocd-line').filter({ hasText: 'v1.0.0 • Verified: 12 • Quarantined: 3' }).waitFor();
        assert.equal(await page.getByTestId('pocd-source').textContent(), 'Veltrim Live');
        assert.deepEqual((await callsOf(session, 'get_node_identity_cmd')).map((c) => c.args), [{}]);
        assert.deepEqual((await callsOf(session, 'set_keep_warm_on_close_cmd')).map((c) => c.args), [{ enabled: false }]);

        await open(page, 'Earnings');
        await page.getByTestId('peer-id').filter({ hasText: '12D3KooWRq4tRHoS...N8wXh3TzQa' }).waitFor();
        assert.equal((await callsOf(session, 'get_node_identity_cmd')).length, 2);
        assert.equal((await callsOf(session, 'set_keep_warm_on_close_cmd')).length, 2);
        await eventually(() => centralPaths().length === 4);
        assert.deepEqual(centralPaths().sort(), ['/https/model/manifest', '/https/model/manifest', '/https/pocd/stats', '/https/pocd/stats']);
      },
    );
  });

  it('statistics of the wrong shape leave the cached figures', async () => {
    await withDashboard({ central: { '/https/pocd/stats': { body: [12, 3] }, '/https/model/manifest': { body: 'v9', type: 'text/plain' } } }, async ({ page }) => {
      await open(page, 'Node Status');
      await eventually(() => centralPaths().length === 2);
      await page.getByTestId('pocd-line').filter({ hasText: 'v1.0.0 • Verified: 0 • Quarantined: 0' }).waitFor();
      assert.equal(await page.getByTestId('pocd-source').textContent(), 'Local Cached');
    });
  });
});

describe('node log and switches', () => {
  it('shows node events as text, appends its own lines, and clears', async () => {
    const hostile = ['<img src=x onerror="window.__pwned=1">', '</div><script>window.__pwned=2</script>', '{{7*7}} ${alert(1)}'];
    await withDashboard({}, async ({ page }) => {
      await open(page, 'Node Status');
      await page.getByRole('button', { name: 'View Logs' }).click();
      for (const message of hostile) await page.evaluate((m) => window.__emitBackendEvent('node-event', { message: m }), message);
      await eventually(async () => (await logLines(page)).includes(`[P2P SWARM] ${hostile[2]}`));
      const lines = await logLines(page);
      for (const message of hostile) assert.ok(lines.includes(`[P2P SWARM] ${message}`), message);
      assert.equal(await page.locator('.terminal-logs img, .terminal-logs script').count(), 0);
      assert.equal(await page.evaluate(() => window.__pwned), undefined);
      await page.getByText(`Showing ${lines.length} local node events`).waitFor();

      // Each switch stores its value and logs a line.
      await page.getByRole('button', { name: 'Turbo' }).click();
      await page.getByText('Turbo (100%)').waitFor();
      await flip(page, 'PoCD blind canary opt-in');
      await page.getByText('Private Chats Isolated (Opt-In Off)').waitFor();
      await page.getByTestId('tile-PoCD Audit Mode').getByRole('button', { name: 'Opt In' }).click();
      await flip(page, 'Home AI Bridge & RAG');
      await page.getByText('Serves Home GPU Only').waitFor();
      assert.deepEqual(
        await page.evaluate(() => ['quorvane_perf_profile', 'quorvane_pocd_canary_optin', 'quorvane_bridge_rag'].map((k) => localStorage.getItem(k))),
        ['turbo', 'true', 'false'],
      );
      assert.deepEqual((await logLines(page)).slice(-3), [
        '[PoCD] Opt-in blind canary verification paused',
        '[SECURITY] PoCD Blind Canary Eval OPTED IN',
        '[BRIDGE] Remote bridge restricted to GPU inference only',
      ]);

      await page.getByRole('button', { name: 'Clear Logs' }).click();
      await page.getByText('No log entries recorded yet.').waitFor();
      assert.equal(await page.getByRole('button', { name: 'Clear Logs' }).count(), 0);
      await page.getByRole('button', { name: 'Hide Logs' }).click();
      await page.getByText('All systems operating nominally with zero external data telemetry').waitFor();
    });
  });

  it('a refused storage write shows the notice', async () => {
    const refuse = () => {
      const original = Storage.prototype.setItem;
      Storage.prototype.setItem = function (key, value) {
        if (key === 'quorvane_perf_profile') throw new DOMException('full', 'QuotaExceededError');
        return original.call(this, key, value);
      };
    };
    await withDashboard({ page: refuse }, async ({ page }) => {
      await open(page, 'Node Status');
      await page.getByRole('button', { name: 'Whisper' }).click();
      await page.getByText(STORAGE_FULL).waitFor();
    });
  });

  it('the AI Execution tile asks the credential store which enabled providers have a key', async () => {
    const providers = JSON.stringify([
      { provider: 'openai', label: 'OpenAI', defaultModel: 'gpt-4o-mini', enabled: true },
      { provider: 'groq', label: 'Groq', defaultModel: 'llama', enabled: false },
    ]);
    for (const [secrets, shown] of [
      [{ openai: 'sk-test' }, 'Hybrid (Cloud Keys Added)'],
      [{ groq: 'gsk-test' }, '100% On-Device'],
    ]) {
      await withDashboard({ storage: { quorvane_byo_cloud_keys: providers }, bridge: { secrets } }, async ({ page }) => {
        await open(page, 'Node Status');
        await page.getByTestId('tile-AI Execution').getByText(shown, { exact: true }).waitFor();
        const ops = await page.evaluate(() => window.__secretCalls.map((c) => c.op));
        assert.ok(ops.includes('list'));
        assert.ok(!ops.includes('get'), 'no key is read to answer the tile');
      });
    }
  });
});

describe('missions', () => {
  it('picker filter and choice, then the timer repairs and grows the counts while the node runs', async () => {
    await withDashboard({ storage: { quorvane_contributions: '{not json', quorvane_active_mission: 'bio-shield' }, clock: true }, async ({ page }) => {
      await open(page, 'Node Status');
      const card = page.getByTestId('active-mission');
      await card.getByText('Model Quantization & Routing Efficiency').waitFor();
      await card.getByText('4210 Eval Benchmarks Verified').waitFor();

      await card.getByRole('button', { name: 'Switch' }).click();
      const dialog = page.getByRole('dialog', { name: 'Special Projects & Impact Causes' });
      await dialog.getByPlaceholder('🔍 Search projects (e.g. cancer, climate, broadband, fusion)...').fill('fusion');
      await dialog.getByRole('button', { name: '🌍 Climate & Energy' }).click();
      await eventually(async () => (await dialog.getByTestId('mission-card').count()) === 1);
      // A click on the overlay closes; search and category survive.
      await page.mouse.click(5, 5);
      await dialog.waitFor({ state: 'detached' });
      await card.getByRole('button', { name: 'Switch' }).click();
      assert.equal(await dialog.getByRole('textbox').inputValue(), 'fusion');
      const only = dialog.getByTestId('mission-card');
      assert.equal(await only.count(), 1);
      await only.getByText('Project Fusion-X').waitFor();
      await pauseClock(page);  // one mission tick (7 s) from the choice on, however slow the steps between
      await only.getByRole('button', { name: 'Select Mission →' }).click();
      await dialog.waitFor({ state: 'detached' });
      await card.getByText('Tokamak Plasma Turbulence Simulation').waitFor();
      assert.equal(await page.evaluate(() => localStorage.getItem('quorvane_active_mission')), 'fusion-x');

      await page.clock.runFor(7000);
      const counts = await eventually(async () => {
        const text = await page.evaluate(() => localStorage.getItem('quorvane_contributions'));
        return text && text !== '{not json' && JSON.parse(text);
      });
      assert.equal(counts['mesh-opt'], 4210);
      assert.equal(counts['mesh-speed'], 1580);
      assert.ok(counts['fusion-x'] >= 1 && counts['fusion-x'] <= 3, JSON.stringify(counts));
      await card.getByText(`${counts['fusion-x']} Drift-Wave Flux Steps`).waitFor();

      await page.getByRole('button', { name: 'View Logs' }).click();
      assert.ok((await logLines(page)).includes('[MISSION] Compute target updated: Project Fusion-X (Tokamak Plasma Turbulence Simulation)'));
    });
  });
});

describe('telemetry cockpit', () => {
  it('preview fallback, a poll every 3 s only while shown, manifest bases in order', async () => {
    const manifest = { model_id: 'qwen3-8b', version: 'w42', base_model: 'Apache-2.0' };
    await withDashboard(
      {
        bridge: { reject: ['get_host_telemetry_cmd'] },
        central: { '/https/model/manifest': { status: 503, body: {} }, '/http/model/manifest': { body: manifest }, '/local/model/manifest': { body: {} } },
        clock: true,
      },
      async (session) => {
        const { page } = session;
        await open(page, 'Node Status');
        const polls = async () => (await callsOf(session, 'get_host_telemetry_cmd')).length;
        await eventually(async () => centralPaths().includes('/https/model/manifest'));
        await pauseClock(page);  // from here only the test moves time: a slow step fires no poll
        const before = await polls();
        await page.getByRole('button', { name: 'Show Telemetry' }).click();
        const host = page.getByTestId('host-line');
        await host.getByText('Windows • 16 Logical Cores').waitFor();
        await host.getByText('RAM: 13.0 GB / 32.0 GB (41% Load)').waitFor();
        await host.getByText('Uptime: 39h 40m').waitFor();
        await host.getByText('ℹ Browser Preview Mode').waitFor();
        await page.getByText('Model Weights (qwen3-8b@w42 • Apache-2.0)').waitFor();
        const cockpitManifests = centralPaths().filter((p) => p.endsWith('/model/manifest')).slice(1);
        assert.deepEqual(cockpitManifests, ['/https/model/manifest', '/http/model/manifest']);

        assert.equal(await polls(), before + 1);
        await page.clock.runFor(3000);
        await eventually(async () => (await polls()) === before + 2);
        await page.clock.runFor(3000);
        await eventually(async () => (await polls()) === before + 3);
        await page.getByRole('button', { name: 'Hide Telemetry' }).click();
        await page.clock.runFor(9000);
        assert.equal(await polls(), before + 3);
      },
    );
  });

  it('node off: the audit is disabled and each tick sets the idle figures', async () => {
    await withDashboard({ storage: { quorvane_share_idle_resources: 'false' }, clock: true }, async ({ page }) => {
      await open(page, 'Node Status');
      await pauseClock(page);  // the figures tick every 2 s: only the test moves time from here
      await page.getByRole('button', { name: 'Show Telemetry' }).click();
      assert.equal(await page.getByRole('button', { name: '🔥 Run Sentinel Audit' }).isDisabled(), true);
      assert.equal(await page.getByTestId('utilization').textContent(), '8%');
      await page.clock.runFor(2200);
      await page.getByTestId('die-temp').filter({ hasText: '33.2°C' }).waitFor();
      assert.equal(await page.getByTestId('power').textContent(), '24W Power');
      assert.equal(await page.getByTestId('utilization').textContent(), '4%');
    });
  });

  it('live sensors without readings, and the audit with its result', async () => {
    const live = { cpu_cores: 8, total_memory_mb: 16384, available_memory_mb: 8192, memory_load_percent: 50, uptime_seconds: 3700, os_name: 'Linux', gpu_name: 'RTX Test', telemetry_live: true };
    await withDashboard({ bridge: { answers: { get_host_telemetry_cmd: live } }, clock: true }, async ({ page }) => {
      await open(page, 'Node Status');
      await pauseClock(page);  // the figures tick and the audit counts down: only the test moves time
      await page.getByRole('button', { name: 'Show Telemetry' }).click();
      await page.getByTestId('telemetry-source').filter({ hasText: '🟢 Live NVML Sensors (RTX Test)' }).waitFor();
      await page.getByTestId('host-line').getByText('⚡ Native Bridge Active').waitFor();
      await page.clock.runFor(2200);
      await page.getByTestId('die-temp').filter({ hasText: '38°C' }).waitFor();
      assert.equal(await page.getByTestId('power').textContent(), '25W Power');

      await page.getByRole('button', { name: '🔥 Run Sentinel Audit' }).click();
      await page.getByRole('button', { name: '🔬 Clamping... (10s)' }).waitFor();
      await page.clock.runFor(1000);
      await page.getByRole('button', { name: '🔬 Clamping... (9s)' }).waitFor();
      assert.equal(await page.getByTestId('power').textContent(), '250W Power');
      await page.clock.runFor(9000);
      const result = page.getByText('✓ Verified: Sentinel hardware clamp engaged at 44.7°C.', { exact: false });
      await result.waitFor();
      await page.clock.runFor(7000);
      await result.waitFor({ state: 'detached' });
    });
  });
});

describe('earnings page', () => {
  it('identity, standby switch and auto-earning defaults of the wrong shape', async () => {
    await withDashboard(
      {
        storage: { quorvane_earning_defaults_v1: '{"storageGb":"x","relayEnabled":"no","relayCapGbPerDay":7}' },
        bridge: { answers: { get_node_identity_cmd: { peer_id: PEER_ID } } },
      },
      async (session) => {
        const { page } = session;
        await open(page, 'Earnings');
        await page.getByTestId('peer-id').filter({ hasText: '12D3KooWRq4tRHoS...N8wXh3TzQa' }).waitFor();
        await page.getByRole('button', { name: 'Copy ID' }).click();
        await statusShown(page, 'Copied Node ID to clipboard.');

        const standby = page.getByTestId('standby');
        await standby.getByText('Minimize on Close (Earning 24/7)').waitFor();
        await standby.getByRole('button', { name: 'Keep Warm: ON' }).click();
        await standby.getByText('Exit on Window Close').waitFor();
        await page.getByText('Background Standby OFF: Closing the window will exit the application.').waitFor();
        assert.equal(await page.evaluate(() => localStorage.getItem('quorvane_keep_warm_on_close')), 'false');
        assert.deepEqual((await callsOf(session, 'set_keep_warm_on_close_cmd')).map((c) => c.args), [{ enabled: true }, { enabled: false }]);

        const defaults = page.getByTestId('auto-earning');
        assert.equal(await defaults.getByRole('combobox').inputValue(), '10');
        assert.equal(await defaults.getByRole('checkbox', { name: 'Mesh Relay (7 GB/day)' }).isChecked(), true);
        await defaults.getByRole('combobox').selectOption('50');
        assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem('quorvane_earning_defaults_v1'))), {
          storageGb: 50,
          relayEnabled: true,
          relayCapGbPerDay: 7,
        });
        const rows = page.getByTestId('breakdown-row');
        assert.equal(await rows.count(), 4);
        for (const text of await rows.allTextContents()) assert.match(text, /\+0\.000 \$YORN/);
        await page.getByText('Total Session: 0.000 $YORN ($0.00 USD)').waitFor();
      },
    );
  });
});

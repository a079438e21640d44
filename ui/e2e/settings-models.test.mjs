// The settings page's "AI Models & Runtime" tab: runtime settings, the catalogue with its downloads
// and fit badges, the weekly update, the model hub search and the Ollama model hub panel, against the
// recording bridge and loopback stand-ins of the Ollama daemon and of the model hub's search.
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { after, before, describe, it } from 'node:test';
import { ACCEPTED, eventually, pauseClock, startHarness, statusShown, withCheckedPage } from './harness.mjs';
import { BRIDGE_MISSING, bridgeBinary, freePort, startQuorvaneBridge } from './quorvaneBridge.mjs';

let harness;
let ollama;
let hubSearch;

/** A loopback stand-in of the Ollama daemon's REST interface (tags, streamed pull, delete), with CORS. */
function startOllama() {
  const state = { models: [], pulls: [], deletes: [], gate: null, failPull: new Set() };
  const server = createServer((req, res) => {
    res.setHeader('Access-Control-Allow-Origin', '*');
    res.setHeader('Access-Control-Allow-Methods', 'GET, POST, DELETE, OPTIONS');
    res.setHeader('Access-Control-Allow-Headers', 'Content-Type');
    if (req.method === 'OPTIONS') return res.writeHead(204).end();
    let body = '';
    req.on('data', (chunk) => (body += chunk));
    req.on('end', async () => {
      if (req.method === 'GET' && req.url === '/api/tags') {
        res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify({ models: state.models }));
      } else if (req.method === 'POST' && req.url === '/api/pull') {
        const { name, stream } = JSON.parse(body);
        state.pulls.push({ name, stream });
        if (state.failPull.has(name)) return res.writeHead(500).end('model not found');
        res.writeHead(200, { 'Content-Type': 'application/x-ndjson' });
        // Lines cut across writes; the last line is cut off by the end of the stream.
        res.write('{"status":"pulling manifest"}\n{"status":"downloading","digest":"sha256:1","total":1000,"comp');
        res.write('leted":250}\n');
        if (state.gate) await state.gate;
        res.write('{"status":"downloading","digest":"sha256:1","total":1000,"completed":1000}\n{"status":"succ');
        state.models.push({ name, model: name, size: 4_700_000_000, details: { family: 'llama', parameter_size: '8B', quantization_level: 'Q4_K_M' } });
        res.end();
      } else if (req.method === 'DELETE' && req.url === '/api/delete') {
        const { name } = JSON.parse(body);
        state.deletes.push(name);
        state.models = state.models.filter((m) => m.name !== name);
        res.writeHead(200).end();
      } else {
        res.writeHead(404).end();
      }
    });
  });
  return listen(server, state);
}

/** A loopback stand-in of the model hub's search: answers garbage first when told to. */
function startHubSearch() {
  const state = { queries: [], answer: '[]' };
  const server = createServer((req, res) => {
    state.queries.push(req.url);
    res.writeHead(200, { 'Content-Type': 'application/json', 'Access-Control-Allow-Origin': '*' }).end(state.answer);
  });
  return listen(server, state);
}

function listen(server, state) {
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      resolve({ state, url: `http://127.0.0.1:${server.address().port}`, close: () => new Promise((r) => server.close(r)) });
    });
  });
}

before(async () => {
  harness = await startHarness();
  ollama = await startOllama();
  hubSearch = await startHubSearch();
});
after(async () => {
  await Promise.all([harness?.close(), ollama?.close(), hubSearch?.close()]);
});

const row = (id, name, source, size_bytes, extra = {}) => ({
  id, name, source, license: 'Apache-2.0', filename: source === 'ollama' ? null : `${id}.gguf`, size_formatted: `${(size_bytes / 1e9).toFixed(2)} GB`,
  size_bytes, quantization: 'Q4_K_M', parameter_count: '8B', is_installed: false, is_active: false, download_url: null,
  description: `About ${name}.`, ...extra,
});
const CATALOGUE = [
  row('quorvane-v1-core-q4', 'Quorvane-v1 Core (Qwen3-8B Base)', 'llama_cpp', 5_030_000_000),
  row('deepseek-r1-1.5b-q4', 'DeepSeek-R1-Distill-Qwen-1.5B', 'llama_cpp', 1_200_000_000),
  row('qwen2.5-coder-7b-q4', 'Qwen2.5-Coder-7B-Instruct', 'llama_cpp', 5_020_000_000, { is_installed: true }),
  row('mistral-7b-instruct-q4', 'Mistral-7B-Instruct-v0.3', 'llama_cpp', 4_690_000_000),
  row('olmo-2-7b-instruct-q4', 'OLMo-2-1124-7B-Instruct', 'llama_cpp', 4_830_000_000),
  row('mistral-small-24b-q4', 'Mistral-Small-24B-Instruct-2501', 'llama_cpp', 14_330_000_000),
  row('ollama-qwen3', 'Ollama: qwen3:8b', 'ollama', 5_580_000_000, { is_installed: true }),
];
const STATUS = {
  llama_server_installed: true, llama_server_running: false, llama_server_port: 8090, ollama_running: false,
  active_model_id: 'qwen2.5-coder-7b-q4', active_engine: 'heuristic', models_dir: '/home/user/.quorvane/models', models: CATALOGUE,
};
const TELEMETRY = {
  cpu_cores: 8, total_memory_mb: 16384, available_memory_mb: 8192, memory_load_percent: 45, uptime_seconds: 3600, os_name: 'linux',
  gpu_name: 'Test iGPU', gpu_vram_mb: 12288, gpu_free_vram_mb: 8192, gpu_vendor: 'intel', recommended_backend: 'Vulkan',
  is_integrated_gpu: true, gpu_temp_c: null, gpu_utilization_pct: null, gpu_power_watts: null, telemetry_live: false,
};
const RUNTIME = { idle_unload_minutes: 5, kv_cache_precision: 'q8_0', context_size: 8192, gpu_layers: -1 };
const BRIDGE = {
  answers: {
    get_system_ai_status_cmd: STATUS,
    get_host_telemetry_cmd: TELEMETRY,
    get_runtime_memory_config_cmd: RUNTIME,
    set_runtime_memory_config_cmd: { ...RUNTIME, idle_unload_minutes: 15 },
    get_model_update_prefs_cmd: { auto_update_weekly: false, installed_version: 'v1.0.0-alpha.0', last_checked_epoch: 0 },
    download_model_cmd: "Streaming download of 'x' initiated. Monitor progress in Settings.",
  },
};

const run = (options, body) =>
  withCheckedPage(harness, { storage: { ...ACCEPTED, quorvane_ollama_endpoint: ollama.url }, bridge: BRIDGE, ...options }, body);
const callsOf = async (session, cmd) => (await session.calls()).filter((c) => c.cmd === cmd);
const setAnswer = (page, cmd, value) => page.evaluate(([c, v]) => window.__setBridgeAnswer(c, v), [cmd, value]);
const progressBy = (values) => ({ __byArg: 'modelId', values });

async function openModelsTab(page) {
  await page.getByLabel('Chat input').waitFor();
  await page.keyboard.press('Control+,');
  await page.getByRole('tab', { name: 'AI Models & Runtime' }).click();
  await page.getByTestId('catalogue').locator('article').first().waitFor();
}
const card = (page, name) => page.getByTestId('catalogue').getByRole('article', { name });

describe('models tab', () => {
  it('shows the hardware, the engines and the whole catalogue with fit badges', async () => {
    await run({}, async ({ page }) => {
      await openModelsTab(page);
      assert.equal(await page.getByTestId('hardware-line').textContent(), 'Test iGPU (12.0 GB Unified VRAM) · 8.0 / 16.0 GB System RAM · 8 Threads');
      assert.equal(await page.getByTestId('catalogue').locator('article').count(), 7);
      await card(page, 'DeepSeek-R1-Distill-Qwen-1.5B').getByText('🟡 Unified RAM Fit').waitFor();
      await card(page, 'Mistral-Small-24B-Instruct-2501').getByText('🔴 Exceeds RAM').waitFor();
      await card(page, 'Qwen2.5-Coder-7B-Instruct').getByText('✓ ACTIVE INFERENCE').waitFor();
      await page.getByText('⚪ INSTALLED').waitFor();
      await page.getByText('/home/user/.quorvane/models').waitFor();
      await page.getByRole('button', { name: 'Installed', exact: true }).click();
      await eventually(async () => (await page.getByTestId('catalogue').locator('article').count()) === 2);
      await page.getByRole('button', { name: '1-Click Presets' }).click();
      await eventually(async () => (await page.getByTestId('catalogue').locator('article').count()) === 6);
    });
  });

  it('without telemetry every card says it is still checking the hardware', async () => {
    await run({ bridge: { ...BRIDGE, reject: ['get_host_telemetry_cmd'] } }, async ({ page }) => {
      await openModelsTab(page);
      assert.equal(await page.getByTestId('catalogue').getByText('Checking Hardware...').count(), 7);
      await page.getByText('Detecting GPU VRAM & system RAM...').waitFor();
    });
  });

  it('runtime selects send all four values and read the answer back', async () => {
    await run({}, async (session) => {
      const { page } = session;
      await openModelsTab(page);
      await page.getByLabel('Auto Idle VRAM Unload (Sleep)').selectOption({ label: 'After 15 min idle' });
      await statusShown(page, '✓ Runtime updated: 8192 ctx, KV=q8_0, idle sleep=15m');
      assert.deepEqual((await callsOf(session, 'set_runtime_memory_config_cmd'))[0].args, { idleMinutes: 15, kvPrecision: 'q8_0', ctxSize: 8192, gpuLayers: -1 });
      await setAnswer(page, 'set_runtime_memory_config_cmd', { ...RUNTIME, idle_unload_minutes: 0 });
      await page.getByLabel('Auto Idle VRAM Unload (Sleep)').selectOption({ label: 'Never (Keep Warm in VRAM)' });
      await statusShown(page, '✓ Runtime updated: 8192 ctx, KV=q8_0, idle sleep=Offm');
      const stored = JSON.parse(await page.evaluate(() => localStorage.getItem('quorvane_runtime_memory_cfg')));
      assert.equal(stored.idle_unload_minutes, 0);
    });
  });

  it('a runtime change made while the tab still loads is kept when the load answers, and the next change builds on it', async () => {
    const answers = { ...BRIDGE.answers, set_runtime_memory_config_cmd: { ...RUNTIME, context_size: 16384 } };
    await run({ bridge: { ...BRIDGE, answers, hold: ['get_runtime_memory_config_cmd'] } }, async (session) => {
      const { page } = session;
      await page.getByLabel('Chat input').waitFor();
      await page.keyboard.press('Control+,');
      await page.getByRole('tab', { name: 'AI Models & Runtime' }).click();
      await eventually(() => page.evaluate(() => window.__heldBridge('get_runtime_memory_config_cmd') > 0));
      await page.getByLabel('Target Context Window').selectOption('16384');
      await statusShown(page, '✓ Runtime updated: 16384 ctx, KV=q8_0, idle sleep=5m');
      // The load read the settings before the change; its answer comes last.
      await page.evaluate(() => window.__releaseBridge('get_runtime_memory_config_cmd'));
      await eventually(async () => (await page.getByTestId('hardware-line').textContent()).startsWith('Test iGPU'));
      assert.equal(await page.getByLabel('Target Context Window').inputValue(), '16384');
      await setAnswer(page, 'set_runtime_memory_config_cmd', { ...RUNTIME, context_size: 16384, idle_unload_minutes: 15 });
      await page.getByLabel('Auto Idle VRAM Unload (Sleep)').selectOption({ label: 'After 15 min idle' });
      await statusShown(page, '✓ Runtime updated: 16384 ctx, KV=q8_0, idle sleep=15m');
      const sent = await callsOf(session, 'set_runtime_memory_config_cmd');
      assert.deepEqual(sent.map((c) => c.args.ctxSize), [16384, 16384]);
    });
  });

  it('each download polls its own progress: 5 %, 2 %, 50 %, installed; a second download does not freeze the first; a failure explains itself', async () => {
    await run({}, async (session) => {
      const { page } = session;
      await openModelsTab(page);
      await setAnswer(page, 'get_model_download_progress_cmd', progressBy({ 'deepseek-r1-1.5b-q4': 0.02, 'mistral-7b-instruct-q4': 0.1 }));
      await page.evaluate(() => window.__holdBridge('get_model_download_progress_cmd'));
      const first = card(page, 'DeepSeek-R1-Distill-Qwen-1.5B');
      await first.getByRole('button', { name: '⬇ 1-Click Install GGUF' }).click();
      await first.getByRole('button', { name: 'Downloading (5%)...' }).waitFor();
      await statusShown(page, '✓ Initiated download for deepseek-r1-1.5b-q4');
      await page.evaluate(() => window.__releaseBridge('get_model_download_progress_cmd'));
      await first.getByRole('button', { name: 'Downloading (2%)...' }).waitFor();

      const second = card(page, 'Mistral-7B-Instruct-v0.3');
      await second.getByRole('button', { name: '⬇ 1-Click Install GGUF' }).click();
      await second.getByRole('button', { name: 'Downloading (10%)...' }).waitFor();
      await setAnswer(page, 'get_model_download_progress_cmd', progressBy({ 'deepseek-r1-1.5b-q4': 0.5, 'mistral-7b-instruct-q4': 0.1 }));
      await first.getByRole('button', { name: 'Downloading (50%)...' }).waitFor();
      await first.getByText('⚡ Extracting model tensor weights...').waitFor();

      const statusCalls = (await callsOf(session, 'get_system_ai_status_cmd')).length;
      await setAnswer(page, 'get_model_download_progress_cmd', progressBy({ 'deepseek-r1-1.5b-q4': 1, 'mistral-7b-instruct-q4': -1 }));
      await statusShown(page, '✓ Model deepseek-r1-1.5b-q4 installed successfully!');
      await page.getByText('ℹ️ Download or GGUF verification failed for mistral-7b-instruct-q4. Check network or Ollama status.').waitFor();
      await eventually(async () => (await callsOf(session, 'get_system_ai_status_cmd')).length > statusCalls);
      await second.getByRole('button', { name: '⬇ 1-Click Install GGUF' }).waitFor();
      assert.equal(await second.getByText('⚡ Extracting model tensor weights...').count(), 0);

      // Polling stops when both downloads ended.
      const polls = (await callsOf(session, 'get_model_download_progress_cmd')).length;
      await page.getByRole('button', { name: '↻ Refresh', exact: true }).click();
      await eventually(async () => (await callsOf(session, 'get_system_ai_status_cmd')).length > statusCalls + 1);
      assert.ok((await callsOf(session, 'get_model_download_progress_cmd')).length <= polls + 2);
      assert.deepEqual(
        (await callsOf(session, 'download_model_cmd')).map((c) => c.args),
        [{ modelId: 'deepseek-r1-1.5b-q4' }, { modelId: 'mistral-7b-instruct-q4' }],
      );
    });
  });

  it('a refused download start is a toast; leaving the page stops polling', async () => {
    await run({ bridge: { ...BRIDGE, reject: ['download_model_cmd'] } }, async (session) => {
      const { page } = session;
      await openModelsTab(page);
      await card(page, 'OLMo-2-1124-7B-Instruct').getByRole('button', { name: '⬇ 1-Click Install GGUF' }).click();
      await statusShown(page, '✓ Download error: download_model_cmd failed in the stand-in');
      await page.evaluate(() => window.__setBridgeAnswer('download_model_cmd', 'ok'));
      await setAnswer(page, 'get_model_download_progress_cmd', 0.3);
      // Polling runs on the page's timers: a fake clock makes the check exact.
      await page.clock.install();
      await pauseClock(page);
      const polls = async () => (await callsOf(session, 'get_model_download_progress_cmd')).length;
      await card(page, 'OLMo-2-1124-7B-Instruct').getByRole('button', { name: '⬇ 1-Click Install GGUF' }).click();
      await card(page, 'OLMo-2-1124-7B-Instruct').getByRole('button', { name: 'Downloading (5%)...' }).waitFor();
      // At least one poll per step: on a busy machine a step's answer can land after the next one started.
      for (let n = 1; n <= 2; n++) {
        await page.clock.runFor(300);
        await eventually(async () => (await polls()) >= n);
      }
      await card(page, 'OLMo-2-1124-7B-Instruct').getByRole('button', { name: 'Downloading (30%)...' }).waitFor();
      const beforeLeaving = await polls();
      await page.getByRole('button', { name: '← Back to Chat' }).click();
      await page.getByLabel('Chat input').waitFor();
      // A poll already on its way may still land; after that nothing more comes.
      await page.clock.runFor(3000);
      const settled = await polls();
      assert.ok(settled <= beforeLeaving + 1, `${settled} polls after ${beforeLeaving} before leaving`);
      await page.clock.runFor(3000);
      assert.equal(await polls(), settled);
    });
  });

  it('a failed install or download is said over the view, where the user is, not at the top of the page', async () => {
    const bridge = {
      ...BRIDGE,
      answers: { ...BRIDGE.answers, get_system_ai_status_cmd: { ...STATUS, llama_server_installed: false } },
      reject: ['install_llama_server_binary_cmd', 'download_model_cmd'],
    };
    await run({ bridge }, async (session) => {
      const { page } = session;
      await openModelsTab(page);
      /** The message is inside the window and nothing covers its middle. */
      const inSight = (locator) =>
        locator.evaluate((el) => {
          const box = el.getBoundingClientRect();
          const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
          return box.top >= 0 && box.bottom <= window.innerHeight && box.height > 0 && !!hit && el.contains(hit);
        });
      const toBottom = () => page.evaluate(() => document.querySelector('.workspace-main-pane, .dashboard-view')?.scrollBy(0, 1e6));
      const scrolled = () => page.evaluate(() => [...document.querySelectorAll('*')].some((el) => el.scrollTop > 600));

      await page.getByRole('button', { name: '⚡ 1-Click Install llama-server' }).click();
      const installFailed = page.getByText('ℹ️ Auto-install failed: install_llama_server_binary_cmd failed in the stand-in');
      await installFailed.waitFor();
      assert.ok(await inSight(installFailed), 'the install failure is in sight');

      const olmo = card(page, 'OLMo-2-1124-7B-Instruct');
      await toBottom();
      await olmo.getByRole('button', { name: '⬇ 1-Click Install GGUF' }).click();
      assert.ok(await scrolled(), 'the card lies far below the top of the page');
      const refused = page.getByText('✓ Download error: download_model_cmd failed in the stand-in');
      await refused.waitFor();
      assert.ok(await inSight(refused), 'the refused download is in sight');

      await setAnswer(page, 'download_model_cmd', 'ok');
      await setAnswer(page, 'get_model_download_progress_cmd', -1);
      await olmo.getByRole('button', { name: '⬇ 1-Click Install GGUF' }).click();
      const failed = page.getByText('ℹ️ Download or GGUF verification failed for olmo-2-7b-instruct-q4. Check network or Ollama status.');
      await failed.waitFor();
      assert.ok(await inSight(failed), 'the failed download is in sight');
    });
  });

  it('the weekly update records the new version only once its weights are installed', async () => {
    const manifest = {
      current_version: 'v1.0.0-alpha.0', remote_version: 'v1.1.0', update_available: true, release_cadence: 'weekly', base_license: 'Apache-2.0',
      lora_delta_mb: 142, law7_human_approved: true, release_notes: 'Sharper tools', source_endpoint: 'http://127.0.0.1:8080/model/manifest', checked_at_epoch: 1700000000,
    };
    const answers = { ...BRIDGE.answers, check_quorvane_manifest_update_cmd: manifest, set_model_update_prefs_cmd: { auto_update_weekly: false, installed_version: 'v1.1.0', last_checked_epoch: 1700000000 } };
    await run({ bridge: { answers } }, async (session) => {
      const { page } = session;
      await openModelsTab(page);
      await page.getByRole('button', { name: '↻ Check Weekly Release' }).click();
      await page.getByText('ℹ️ New weekly Quorvane release available: v1.1.0 (Apache-2.0, ~142 MB LoRA delta).').waitFor();
      await page.getByText('Remote: v1.1.0 (Apache-2.0) · ~142 MB delta · Sharper tools').waitFor();
      await setAnswer(page, 'get_model_download_progress_cmd', 0.4);
      await page.getByRole('button', { name: '⬆ Update Quorvane Now' }).click();
      await card(page, 'Quorvane-v1 Core (Qwen3-8B Base)').getByRole('button', { name: 'Downloading (40%)...' }).waitFor();
      assert.equal((await callsOf(session, 'set_model_update_prefs_cmd')).length, 0, 'nothing recorded while the weights download');
      await setAnswer(page, 'get_model_update_prefs_cmd', answers.set_model_update_prefs_cmd);
      await setAnswer(page, 'get_model_download_progress_cmd', 1);
      await eventually(async () => (await callsOf(session, 'set_model_update_prefs_cmd')).length === 1);
      assert.deepEqual((await callsOf(session, 'set_model_update_prefs_cmd'))[0].args, {
        autoUpdateWeekly: false,
        installedVersion: 'v1.1.0',
        lastCheckedEpoch: 1700000000,
      });
      await page.getByText('Current: v1.1.0').waitFor();
    });
  });

  it('a failed update download leaves the installed version alone', async () => {
    const manifest = { current_version: 'v1.0.0-alpha.0', remote_version: 'v1.1.0', update_available: true, base_license: 'MIT', lora_delta_mb: 1, release_notes: '', checked_at_epoch: 5 };
    await run({ bridge: { answers: { ...BRIDGE.answers, check_quorvane_manifest_update_cmd: manifest, get_model_download_progress_cmd: -1 } } }, async (session) => {
      const { page } = session;
      await openModelsTab(page);
      await page.getByRole('button', { name: '↻ Check Weekly Release' }).click();
      await page.getByRole('button', { name: '⬆ Update Quorvane Now' }).click();
      await page.getByText('ℹ️ Download or GGUF verification failed for quorvane-v1-core-q4. Check network or Ollama status.').waitFor();
      assert.equal((await callsOf(session, 'set_model_update_prefs_cmd')).length, 0);
      await page.getByText('Current: v1.0.0-alpha.0').waitFor();
    });
  });

  it('engine cards: API server toggle and the Ollama connection test', async () => {
    ollama.state.models = [{ name: 'llama3:8b', model: 'llama3:8b', size: 4_700_000_000 }];
    const answers = { ...BRIDGE.answers, start_openai_api_server_cmd: { running: true, port: 1234, endpoint_url: 'http://127.0.0.1:1234/v1', upstream_engine: 'auto' } };
    await run({ bridge: { answers } }, async (session) => {
      const { page } = session;
      await openModelsTab(page);
      await page.getByRole('button', { name: 'Start :1234/v1 Server' }).click();
      await statusShown(page, '✓ OpenAI API server listening on http://127.0.0.1:1234/v1');
      assert.deepEqual((await callsOf(session, 'start_openai_api_server_cmd'))[0].args, { port: 1234 });
      await page.getByRole('button', { name: 'Test Ollama Connection' }).click();
      await page.getByRole('button', { name: '✓ Connected (1 local model available)' }).waitFor();
    });
  });
});

describe('Ollama model hub panel', () => {
  it('lists, pulls with streamed progress, refuses a second pull, activates and deletes', async () => {
    ollama.state.models = [{ name: 'mistral:7b', model: 'mistral:7b', size: 4_100_000_000, details: { family: 'mistral' } }];
    ollama.state.pulls = [];
    ollama.state.deletes = [];
    let open;
    ollama.state.gate = new Promise((resolve) => (open = resolve));
    await run({ storage: { ...ACCEPTED, quorvane_ollama_endpoint: ollama.url, quorvane_ollama_model: 'mistral:7b' } }, async (session) => {
      const { page } = session;
      await openModelsTab(page);
      const panel = page.getByRole('region', { name: 'Ollama Engine & Model Hub' });
      await panel.getByText('🟢 CONNECTED (:11434)').waitFor();
      await panel.getByText('1 GGUF edge models loaded • Active default: mistral:7b').waitFor();
      await panel.getByText('All Installed Local Models (1)').waitFor();

      const llama = panel.getByRole('article', { name: 'Llama 3 (8B)' });
      await llama.getByRole('button', { name: '⬇ 1-Click Pull (4.7 GB)' }).click();
      await llama.getByText('⚡ downloading').waitFor();
      await llama.getByText('25%').waitFor();
      await panel.getByRole('article', { name: 'DeepSeek-R1 (8B)' }).getByRole('button', { name: /1-Click Pull/ }).click();
      await eventually(() => session.dialogs.includes('alert: Another model download is currently in progress. Please wait.'));
      open();
      await statusShown(page, '✓ Model llama3:8b successfully pulled and verified!');
      await panel.getByText('All Installed Local Models (2)').waitFor();
      assert.deepEqual(ollama.state.pulls, [{ name: 'llama3:8b', stream: true }]);
      assert.equal(await page.evaluate(() => localStorage.getItem('quorvane_ollama_model')), 'llama3:8b');
      assert.equal(await llama.getByText('⚡').count(), 0, 'no bar is left behind');
      await llama.getByRole('button', { name: '✓ Default Model' }).waitFor();

      ollama.state.gate = null;
      ollama.state.failPull.add('phi4:14b');
      await panel.getByRole('button', { name: 'Scientific' }).click();
      await panel.getByRole('article', { name: 'Phi-4 (14B)' }).getByRole('button', { name: /1-Click Pull/ }).click();
      await eventually(() => session.dialogs.includes('alert: Failed to pull model phi4:14b: Ollama pull error (500): model not found'));
      await panel.getByRole('button', { name: 'All', exact: true }).click();

      await llama.getByRole('button', { name: '🗑 Delete' }).click();
      await statusShown(page, '✓ Deleted llama3:8b from disk.');
      assert.deepEqual(ollama.state.deletes, ['llama3:8b']);
      assert.equal(await page.evaluate(() => localStorage.getItem('quorvane_ollama_model')), 'llama3', 'deleting the active tag falls back');
      assert.ok(session.dialogs.includes("confirm: Are you sure you want to delete 'llama3:8b' from disk to free storage?"));

      await panel.getByRole('switch', { name: 'Model Omni-Router' }).click();
      await statusShown(page, '✓ Omni-Router Enabled (Auto-routes by intent).');
      await panel.getByRole('switch', { name: '70% Token Compressor' }).click();
      await statusShown(page, '✓ Token Compressor Disabled.');
      assert.deepEqual(
        await page.evaluate(() => [localStorage.getItem('quorvane_omni_router'), localStorage.getItem('quorvane_token_compressor')]),
        ['true', 'false'],
      );
    });
  });

  it('an unreachable daemon is offline and offers no pulls', async () => {
    await run({ storage: { ...ACCEPTED, quorvane_ollama_endpoint: 'http://127.0.0.1:9' } }, async ({ page }) => {
      await openModelsTab(page);
      const panel = page.getByRole('region', { name: 'Ollama Engine & Model Hub' });
      await panel.getByText('⚪ OFFLINE').waitFor();
      await panel.getByRole('article', { name: 'Mistral (7B)' }).getByRole('button', { name: 'Ollama Offline' }).waitFor();
    });
  });
});

describe('model hub search', () => {
  it('refuses a garbage reply with a clear message, then lists results with safe links', async () => {
    hubSearch.state.answer = '<html>rate limited</html>';
    const endpoints = { model_hub: hubSearch.url, preset_model_hub: hubSearch.url };
    await run({ endpoints }, async ({ page }) => {
      await openModelsTab(page);
      await page.getByLabel('Search Hugging Face').fill('');
      await page.getByLabel('Task').selectOption('code');
      await page.getByRole('button', { name: '🔍 Search Hub' }).click();
      await page.getByText('ℹ️ Hugging Face search failed: Hugging Face API answered something that is not JSON').waitFor();
      assert.match(hubSearch.state.queries.at(-1), /^\/api\/models\?filter=gguf&search=instruct%20code&sort=downloads&direction=-1&limit=10$/);

      hubSearch.state.answer = JSON.stringify([{ id: 'org/Model-GGUF', downloads: 1234567, likes: 89, tags: ['gguf'] }, { modelId: 'odd', downloads: 'x' }, 7]);
      await page.getByLabel('Search Hugging Face').press('Enter');
      await page.getByText('org/Model-GGUF').waitFor();
      await page.getByText('⬇️ 1,234,567 · ❤️ 89').waitFor();
      const link = page.getByRole('link', { name: 'Open Repo on Hugging Face ↗' }).first();
      assert.equal(await link.getAttribute('href'), `${hubSearch.url}/org/Model-GGUF`);
      assert.equal(await link.getAttribute('rel'), 'noopener noreferrer');
      await page.getByText('unknown', { exact: true }).waitFor();
    });
  });
});

// The downloads and the llama-server install run in the real backend (through the headless bridge),
// against loopback stand-ins of the model hub and of the release listing, or against nothing at all:
// what the page tells is what went wrong, not another failure.
describe('failed downloads and installs, told by the real backend', { skip: bridgeBinary() ? false : BRIDGE_MISSING }, () => {
  const MODEL = 'deepseek-r1-1.5b-q4';
  const HUB_FILE = '/community/DeepSeek-R1-Distill-Qwen-1.5B-GGUF/resolve/main/DeepSeek-R1-Distill-Qwen-1.5B-Q4_K_M.gguf';
  const escaped = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  const downloadFailed = (why) => new RegExp(`^ℹ️ Download failed for ${escaped(MODEL)}: ${why}`);
  const CASES = [
    {
      what: 'nothing listens where the hub and the release listing are',
      hub: null,
      listing: null,
      download: downloadFailed('curl exited with status 7: curl: \\(7\\) Failed to connect to 127\\.0\\.0\\.1 port \\d+'),
      install: /^ℹ️ Auto-install failed: Failed to query llama\.cpp releases: curl exited with status 7: curl: \(7\) Failed to connect to 127\.0\.0\.1 port \d+/,
    },
    {
      what: 'the hub has no such file; the listing is a web page',
      hub: (res) => res.writeHead(404).end('Not Found'),
      listing: (res) => res.writeHead(200, { 'Content-Type': 'text/html' }).end('<html>maintenance</html>'),
      download: downloadFailed('curl exited with status 22: curl: \\(22\\) The requested URL returned error: 404$'),
      install: /^ℹ️ Auto-install failed: Failed to parse GitHub release metadata: /,
    },
    {
      what: 'the hub sends a file that is no GGUF model',
      hub: (res) => res.writeHead(200, { 'Content-Type': 'application/octet-stream' }).end('not a model at all'),
      listing: null,
      download: downloadFailed('the file that arrived is not a GGUF model: 18 bytes, less than the \\d+ of the smallest model file$'),
      install: null,
    },
  ];

  /** A loopback server answering with `answer(res)`, or a port nothing listens on when there is none. */
  async function standIn(answer, requests) {
    if (!answer) return { url: `http://127.0.0.1:${await freePort()}`, close: async () => {} };
    const server = createServer((req, res) => {
      requests.push(req.url);
      answer(res);
    });
    return listen(server, {});
  }

  for (const c of CASES) {
    it(`tells the cause when ${c.what}`, async () => {
      const requests = [];
      const hub = await standIn(c.hub, requests);
      const listing = await standIn(c.listing, requests);
      const backend = startQuorvaneBridge({
        QUORVANE_MODEL_HUB_URL: hub.url,
        QUORVANE_MODEL_HUB_COMMUNITY_ACCOUNT: 'community',
        QUORVANE_LLAMA_RELEASE_API_URL: listing.url,
        // No llama-server of this machine may answer "already installed".
        PATH: '/usr/bin:/bin',
      });
      const bridge = {
        answers: { ...BRIDGE.answers, get_system_ai_status_cmd: { ...STATUS, llama_server_installed: false } },
        forward: ['download_model_cmd', 'get_model_download_progress_cmd', 'get_model_download_error_cmd', 'install_llama_server_binary_cmd'],
      };
      try {
        await run({ bridge, onForward: (cmd, args) => backend.call(cmd, args) }, async ({ page }) => {
          await openModelsTab(page);
          const shown = (pattern) => page.getByText(pattern).waitFor();
          await card(page, 'DeepSeek-R1-Distill-Qwen-1.5B').getByRole('button', { name: '⬇ 1-Click Install GGUF' }).click();
          await shown(c.download);
          await card(page, 'DeepSeek-R1-Distill-Qwen-1.5B').getByRole('button', { name: '⬇ 1-Click Install GGUF' }).waitFor();
          if (c.install) {
            await page.getByRole('button', { name: '⚡ 1-Click Install llama-server' }).click();
            await shown(c.install);
          }
        });
        if (c.hub) assert.ok(requests.includes(HUB_FILE), JSON.stringify(requests));
        if (c.listing) assert.ok(requests.includes('/repos/ggml-org/llama.cpp/releases/latest'), JSON.stringify(requests));
      } finally {
        await backend.close();
        await Promise.all([hub.close(), listing.close()]);
      }
    });
  }
});


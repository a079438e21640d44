// The settings page in the real window with the real backend: runtime settings round trip, a
// catalogue model downloaded from a loopback HTTPS stand-in of the model hub, the team hub started with
// the user's PIN and answering /team/health, and Keep Awake holding a logind inhibitor on a private
// system bus. Run by CTest inside dbus-run-session + xvfb-run.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { DrivenApp, eventually, freePort, freshHome } from './harness.mjs';

const LOGIN1_STANDIN = process.env.QUORVANE_LOGIN1_STANDIN;
const STATIC_SITE = new URL('../fakes/static_site.py', import.meta.url).pathname;
const MODEL_PATH = 'community/DeepSeek-R1-Distill-Qwen-1.5B-GGUF/resolve/main/DeepSeek-R1-Distill-Qwen-1.5B-Q4_K_M.gguf';
const MODEL_FILE = 'deepseek-r1-distill-qwen-1.5b.Q4_K_M.gguf';
const INHIBIT = 'inhibit idle:sleep|Quorvane AI|Keep Awake While Active is on|block';

// A child whose stdout lines are collected; `first(prefix)` waits for a line that starts with it.
function startLines(command, args, options = {}) {
  const child = spawn(command, args, { stdio: ['ignore', 'pipe', 'inherit'], ...options });
  const lines = [];
  let partial = '';
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (chunk) => {
    const parts = (partial + chunk).split('\n');
    partial = parts.pop();
    lines.push(...parts);
  });
  return {
    child,
    lines,
    first: (prefix) => eventually(() => lines.find((l) => l.startsWith(prefix)), `a line starting "${prefix}"`),
    stop: () => child.exitCode === null && child.kill('SIGKILL'),
  };
}

function makeCertificates(dir) {
  mkdirSync(dir, { recursive: true });
  const at = (name) => join(dir, name);
  writeFileSync(at('server.ext'), 'basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1\n');
  const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];
  execFileSync('openssl', ['req', '-x509', ...ec, '-keyout', at('ca.key'), '-out', at('ca.pem'), '-days', '2', '-subj', '/CN=Quorvane Test CA',
    '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign,cRLSign'], { stdio: 'ignore' });
  execFileSync('openssl', ['req', ...ec, '-keyout', at('server.key'), '-out', at('server.csr'), '-subj', '/CN=127.0.0.1'], { stdio: 'ignore' });
  execFileSync('openssl', ['x509', '-req', '-in', at('server.csr'), '-CA', at('ca.pem'), '-CAkey', at('ca.key'), '-CAcreateserial',
    '-out', at('server.pem'), '-days', '2', '-extfile', at('server.ext')], { stdio: 'ignore' });
  return { ca: at('ca.pem'), cert: at('server.pem'), key: at('server.key') };
}

describe('settings in the real window', () => {
  let home;
  let bus;
  let logind;
  let hub;
  let app;

  before(async () => {
    home = freshHome();
    const fixtures = join(home.path, 'fixtures');
    // A private system bus with the logind stand-in on it.
    const config = join(fixtures, 'bus.conf');
    mkdirSync(fixtures, { recursive: true });
    writeFileSync(config, `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
      "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
      <busconfig><listen>unix:path=${join(fixtures, 'system_bus_socket')}</listen><auth>EXTERNAL</auth>
      <policy context="default"><allow user="*"/><allow own="*"/><allow send_destination="*" eavesdrop="false"/>
      <allow receive_sender="*"/></policy></busconfig>`);
    bus = startLines('dbus-daemon', [`--config-file=${config}`, '--nofork', '--nopidfile', '--print-address=1']);
    const address = await bus.first('unix:');
    logind = startLines(LOGIN1_STANDIN, [address]);
    await logind.first('ready');

    // The model hub over HTTPS with a throw-away CA that only the app's curl trusts; a GGUF trickles out.
    const tls = makeCertificates(join(fixtures, 'tls'));
    const site = join(fixtures, 'hub');
    mkdirSync(join(site, MODEL_PATH, '..'), { recursive: true });
    const gguf = Buffer.alloc(3 * 1024 * 1024);
    gguf.write('GGUF', 0, 'latin1');
    writeFileSync(join(site, MODEL_PATH), gguf);
    hub = startLines('python3', [STATIC_SITE, '--root', site, '--cert', tls.cert, '--key', tls.key, '--rate', String(1024 * 1024)]);
    const port = (await hub.first('PORT=')).slice(5);

    app = await DrivenApp.start(home.path, {
      DBUS_SYSTEM_BUS_ADDRESS: address,
      QUORVANE_MODEL_HUB_URL: `https://127.0.0.1:${port}`,
      QUORVANE_MODEL_HUB_COMMUNITY_ACCOUNT: 'community',
      QUORVANE_CA_BUNDLE: tls.ca,
    });
    await app.execute(`localStorage.setItem('quorvane_eula', 'true'); localStorage.setItem('quorvane_onboarded', 'true'); window.__reloading = true; location.reload();`);
    await eventually(() => app.execute(`return !!document.querySelector('[aria-label="Chat input"]')`), 'the chat');
    await app.click(`//button[@aria-label='Settings' or @title='Settings' or normalize-space()='Settings']`, 'the Settings button');
    await app.showsText('Settings & App Management');
  });

  after(async () => {
    await app?.quit().catch(() => {});
    for (const child of [hub, logind, bus]) child?.stop();
    home?.remove();
  });

  const tab = (name) => app.click(`//button[@role='tab' and normalize-space()='${name}']`, `the tab ${name}`);
  const option = (label, value) => app.click(`//label[span[normalize-space()='${label}']]/select/option[@value='${value}']`, `${label} ${value}`);

  test('runtime settings reach the backend and read back', async () => {
    await tab('AI Models & Runtime');
    await option('Target Context Window', '16384');
    await app.showsText('Runtime updated: 16384 ctx, KV=q8_0, idle sleep=5m');
    await option('Auto Idle VRAM Unload (Sleep)', '15');
    await app.showsText('Runtime updated: 16384 ctx, KV=q8_0, idle sleep=15m');
    await option('KV Cache Quantization', 'f16');
    await app.showsText('Runtime updated: 16384 ctx, KV=f16, idle sleep=15m');
    assert.deepEqual(await app.invoke('get_runtime_memory_config_cmd'), {
      value: { idle_unload_minutes: 15, kv_cache_precision: 'f16', context_size: 16384, gpu_layers: -1 },
    });
  });

  test('a catalogue model downloads from the HTTPS hub stand-in, its bar moving to installed', async () => {
    await tab('AI Models & Runtime');
    const card = `//article[@aria-label='DeepSeek-R1-Distill-Qwen-1.5B']`;
    await app.click(`${card}//button[normalize-space()='⬇ 1-Click Install GGUF']`);
    const seen = new Set();
    await eventually(async () => {
      const text = await app.execute(`const c = document.querySelector('article[aria-label="DeepSeek-R1-Distill-Qwen-1.5B"]'); return c ? c.innerText : '';`);
      for (const match of text.matchAll(/Downloading \((\d+)%\)/g)) seen.add(Number(match[1]));
      return text.includes('Use as Active Model');
    }, 'the model installed', 60000);
    assert.ok(seen.size > 0, 'the bar showed while the file came in');
    await app.showsText('Model deepseek-r1-1.5b-q4 installed successfully!');
    assert.ok(existsSync(join(home.path, '.quorvane', 'models', MODEL_FILE)));
  });

  test('the team hub starts with the user PIN, never the shipped one, and answers /team/health', async () => {
    await tab('General & Workspace');
    await app.click(`//button[normalize-space()='🏢 Host Office Brain Hub']`);
    const port = await freePort();
    await app.type(`//label[span[normalize-space()='Team Name']]//input`, 'Night Shift');
    await app.type(`//label[span[normalize-space()='LAN Port']]//input`, String(port));
    await app.click(`//button[normalize-space()='Start Office Hub']`);
    await app.showsText('The shipped default PIN is the same in every copy of Quorvane');
    await app.type(`//label[span[normalize-space()='Team Access PIN']]//input`, '48291375');
    await app.click(`//button[normalize-space()='Start Office Hub']`);
    await app.showsText('✓ Office Brain Hub active at http://').catch(async (error) => {
      const state = await app.execute(`return [document.querySelector('[data-testid="hub-message"]')?.innerText,
        ...[...document.querySelectorAll('.settings-subsection input')].map((i) => i.value)]`);
      throw new Error(`${error.message}; page: ${JSON.stringify(state)}`);
    });

    const health = await fetch(`http://127.0.0.1:${port}/team/health`, { headers: { 'X-Team-Pin': '48291375' } });
    assert.equal(health.status, 200);
    const body = await health.json();
    assert.equal(body.team_name, 'Night Shift');
    assert.equal(body.running, true);
    const refused = await fetch(`http://127.0.0.1:${port}/team/health`, { headers: { 'X-Team-Pin': 'WOLK-PRAM' } });
    assert.notEqual(refused.status, 200);
    await app.click(`//button[normalize-space()='Stop Office Hub']`);
    await app.showsText('Office Brain Hub stopped.');
  });

  test('Keep Awake takes a logind inhibitor on the private system bus and gives it back', async () => {
    await tab('General & Workspace');
    await app.click(`//input[@aria-label='Keep Awake While Active']`);
    await eventually(() => logind.lines.includes(INHIBIT), 'the Inhibit call');
    assert.deepEqual(await app.invoke('get_keep_awake_cmd'), { value: true });
    await app.click(`//input[@aria-label='Keep Awake While Active']`);
    await eventually(() => logind.lines.includes('released 1'), 'the inhibitor released');
    assert.equal(logind.lines.filter((l) => l.startsWith('inhibit')).length, 1);
  });
});

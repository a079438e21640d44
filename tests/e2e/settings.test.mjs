// The settings page in the real window with the real backend: runtime settings round trip, a
// catalogue model downloaded from a loopback HTTPS stand-in of the model hub, the team hub started with
// the user's PIN and answering /team/health, and Keep Awake holding a logind inhibitor on a private
// system bus. Run by CTest inside dbus-run-session + xvfb-run.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { DrivenApp, eventually, freePort, freshHome } from './harness.mjs';
import { CATALOGUE_MODEL, skipFirstStart, startModelHub, startPrivateSystemBus } from './standins.mjs';

const INHIBIT = 'inhibit idle:sleep|Quorvane AI|Keep Awake While Active is on|block';

describe('settings in the real window', () => {
  let home;
  let bus;
  let logind;
  let hub;
  let app;

  before(async () => {
    home = freshHome();
    bus = await startPrivateSystemBus(join(home.path, 'fixtures', 'bus'), process.env.QUORVANE_LOGIN1_STANDIN);
    logind = bus.logind;
    // A 3 MiB GGUF whose second half waits for the test: the bar shows while the file comes in.
    hub = await startModelHub(join(home.path, 'fixtures'), { bytes: 3 * 1024 * 1024 });
    app = await DrivenApp.start(home.path, { DBUS_SYSTEM_BUS_ADDRESS: bus.address, ...hub.env });
    await skipFirstStart(app);
    await app.click(`//button[@aria-label='Settings']`, 'the Settings button');
    await app.showsText('Settings & App Management');
  });

  after(async () => {
    await app?.quit().catch(() => {});
    hub?.stop();
    bus?.stop();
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
    const card = `//article[@aria-label='${CATALOGUE_MODEL.card}']`;
    await app.click(`${card}//button[normalize-space()='⬇ 1-Click Install GGUF']`);
    const cardText = () => app.execute(`const c = document.querySelector('article[aria-label="' + arguments[0] + '"]'); return c ? c.innerText : '';`, CATALOGUE_MODEL.card);
    // Half the file has come: the bar shows it, then the rest is let through.
    await eventually(async () => /Downloading \((\d+)%\)/.test(await cardText()), 'the bar while the file comes in', 60000);
    hub.release();
    await eventually(async () => (await cardText()).includes('Use as Active Model'), 'the model installed', 60000);
    await app.showsText(`Model ${CATALOGUE_MODEL.id} installed successfully!`);
    assert.ok(existsSync(join(home.path, '.quorvane', 'models', CATALOGUE_MODEL.file)));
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

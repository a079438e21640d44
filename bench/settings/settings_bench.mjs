// Settings page benchmark in the real window with the real backend answering every command:
//   1. opening the settings page (click until the page is in the DOM with the hub status answered),
//      against opening a plain view in the same window;
//   2. the models tab: the full catalogue with its fit badges drawn, and the tab opened with all its
//      answers, against the general tab;
//   3. the CPU cost of polling a running catalogue download, against the same download unpolled.
// Run by bench/settings/run.sh (virtual display, private D-Bus session, loopback only).
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

import { DrivenApp, eventually, freshHome } from '../../tests/e2e/harness.mjs';
import { CATALOGUE_MODEL, skipFirstStart, startModelHub } from '../../tests/e2e/standins.mjs';

const ROUNDS = Number(process.env.ROUNDS || 15);
const CPU_WINDOW_MS = Number(process.env.CPU_WINDOW_MS || 30000);

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const fmt = (ms) => `${ms.toFixed(1)} ms`;
// Median and minimum: on a shared machine the minimum shows what the work itself costs.
const stats = (values) => `${fmt(median(values))} (min ${fmt(Math.min(...values))})`;

// Clicks what `selector` finds and resolves with the milliseconds until `ready` holds in the DOM
// (checked on every DOM change): the page's own work, without the display's frame pacing, which
// under a virtual display without GPU varies by hundreds of milliseconds. The condition goes into
// the script's source: the page's policy forbids evaluating strings.
async function measure(app, selector, ready) {
  const answer = await app.executeAsync(`
    const target = document.querySelector(arguments[0]);
    if (!target) throw new Error('nothing matches ' + arguments[0]);
    const isReady = () => (${ready});
    const t0 = performance.now();
    const done = new Promise((resolve) => {
      const observer = new MutationObserver(() => {
        if (!isReady()) return;
        observer.disconnect();
        resolve(performance.now() - t0);
      });
      observer.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
    });
    target.click();
    return isReady() ? performance.now() - t0 : done;`, selector);
  if (answer.error) throw new Error(answer.error);
  return answer.value;
}

const SETTINGS_BUTTON = 'button[aria-label="Settings"]';
const SETTINGS_READY = `!!document.querySelector('[data-hub-known="yes"]')`;
const BACK = `[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === '← Back to Chat')`;

async function backToChat(app) {
  await app.execute(`${BACK}.click()`);
  await eventually(() => app.execute(`return !!document.querySelector('[aria-label="Chat input"]')`), 'the chat');
}

// CPU seconds used so far by the app and its web processes (the download's own curl is left out).
function cpuSeconds(appPid) {
  const ticks = (pid) => {
    const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
    return Number(fields[11]) + Number(fields[12]);
  };
  const children = execFileSync('pgrep', ['-P', String(appPid)], { encoding: 'utf8' }).split('\n').filter(Boolean).map(Number);
  const counted = [appPid, ...children.filter((pid) => !readFileSync(`/proc/${pid}/comm`, 'utf8').startsWith('curl'))];
  const hz = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }));
  if (process.env.BENCH_DEBUG) console.log(counted.map((pid) => `${readFileSync(`/proc/${pid}/comm`, 'utf8').trim()}=${ticks(pid)}`).join(' '));
  return counted.reduce((sum, pid) => sum + ticks(pid), 0) / hz;
}

async function cpuShare(app, windowMs) {
  const start = cpuSeconds(app.pid);
  const t0 = performance.now();
  await new Promise((resolve) => setTimeout(resolve, windowMs));
  const end = cpuSeconds(app.pid);
  if (process.env.BENCH_DEBUG) console.log(JSON.stringify({ start, end }));
  return (end - start) / ((performance.now() - t0) / 1000);
}

async function main() {
  const home = freshHome();
  // 64 MiB at 512 KiB/s: the download outlives the measuring windows.
  const hub = await startModelHub(join(home.path, 'fixtures'), { bytes: 64 * 1024 * 1024, rate: 512 * 1024 });
  let app;
  try {
    app = await DrivenApp.start(home.path, hub.env);
    await skipFirstStart(app);
    // The sidebar's endless pulse animation repaints every frame in software rendering and would bury
    // the polling cost in its own; it is stopped for the measurements.
    await app.execute(`const style = document.createElement('style'); style.textContent = '*, *::before { animation: none !important; }'; document.head.appendChild(style);`);

    // 1. Settings page against a plain view; the first opening also loads the page's module.
    const cold = await measure(app, SETTINGS_BUTTON, SETTINGS_READY);
    await backToChat(app);
    const settings = [];
    const plain = [];
    for (let i = 0; i < ROUNDS; i++) {
      settings.push(await measure(app, SETTINGS_BUTTON, SETTINGS_READY));
      await backToChat(app);
      plain.push(await measure(app, 'button[aria-label="Apps Launcher"]', `[...document.querySelectorAll('h1')].some((h) => h.textContent === 'Apps Launcher')`));
      await app.execute(`document.querySelector('button[aria-label="Chats & Daily Brief"]').click()`);
      await eventually(() => app.execute(`return !!document.querySelector('[aria-label="Chat input"]')`), 'the chat');
    }

    // What the opening is made of: the page drawn (before any answer), and one bridge round trip.
    const drawn = [];
    const roundTrips = [];
    for (let i = 0; i < ROUNDS; i++) {
      drawn.push(await measure(app, SETTINGS_BUTTON, `!!document.querySelector('[data-testid="settings-page"]')`));
      await backToChat(app);
      const trip = await app.executeAsync(`const t0 = performance.now(); await window.__QUORVANE__.invoke('get_team_hub_status_cmd', {}); return performance.now() - t0;`);
      roundTrips.push(trip.value);
    }

    // 2. The models tab: opened with every answer, and the full catalogue with its fit badges drawn
    //    from the state the tab holds (the "All" filter after "Installed"), against the general tab.
    const tabSelector = (name) => `[role="tab"][data-tab="${name}"]`;
    const FULL_CATALOGUE = `document.querySelectorAll('[data-testid="catalogue"] article .model-tag.fit').length >= 7`;
    const models = [];
    const catalogue = [];
    const general = [];
    for (let i = 0; i < ROUNDS; i++) {
      await measure(app, SETTINGS_BUTTON, SETTINGS_READY);
      models.push(await measure(app, tabSelector('models'), `!!document.querySelector('[data-testid="catalogue"][data-loaded="yes"]') && ${FULL_CATALOGUE}`));
      await measure(app, '[data-filter="installed"]', `!(${FULL_CATALOGUE})`);
      catalogue.push(await measure(app, '[data-filter="all"]', FULL_CATALOGUE));
      general.push(await measure(app, tabSelector('general'), SETTINGS_READY));
      await backToChat(app);
    }

    // 3. Download polling: the same running download (its curl left out) with the page polling it, then
    //    after leaving the settings page, which ends the page's polling while the backend goes on.
    await measure(app, SETTINGS_BUTTON, SETTINGS_READY);
    await measure(app, tabSelector('models'), `!!document.querySelector('[data-testid="catalogue"][data-loaded="yes"]')`);
    // The freshly opened tab keeps the web process busy for a few seconds (first layout and paint of
    // a long page in software rendering); the download starts once that has passed.
    await new Promise((resolve) => setTimeout(resolve, 15000));
    await app.execute(`document.querySelector('article[aria-label="' + arguments[0] + '"] button').click()`, CATALOGUE_MODEL.card);
    await eventually(() => app.execute(`return document.body.innerText.includes('Downloading (')`), 'the download bar');
    const settle = () => new Promise((resolve) => setTimeout(resolve, 3000));
    await settle();
    const polls = () => app.invoke('get_model_download_progress_cmd', { modelId: CATALOGUE_MODEL.id });
    const polling = await cpuShare(app, CPU_WINDOW_MS);
    const stillRunning = (await polls()).value < 1;
    await backToChat(app);
    await settle();
    const idle = await cpuShare(app, CPU_WINDOW_MS);
    const downloadGoesOn = (await polls()).value < 1;

    console.log(`settings page open, warm, median of ${ROUNDS}: ${stats(settings)}; first open with the module load: ${fmt(cold)}; goal <= 100 ms`);
    console.log(`  reference, a plain view: ${stats(plain)}; ratio of medians ${(median(settings) / median(plain)).toFixed(2)}`);
    console.log(`  made of: the page drawn ${stats(drawn)}, one bridge round trip ${stats(roundTrips)}`);
    console.log(`models tab, the full catalogue with fit badges drawn: ${stats(catalogue)}; goal <= 50 ms`);
    console.log(`  the tab opened with all five answers: ${stats(models)}; reference, the general tab with its answer: ${stats(general)};` +
      ` ratio of medians ${(median(models) / median(general)).toFixed(2)}`);
    console.log(`download polling: app + web processes ${(polling * 100).toFixed(2)} % of one core while the page polls,` +
      ` ${(idle * 100).toFixed(2)} % with the same download and no page polling (reference);` +
      ` polling costs ${((polling - idle) * 100).toFixed(2)} % of one core; goal <= 1 %` +
      `${stillRunning && downloadGoesOn ? '' : ' (the download ended inside a window: figures not comparable)'}`);
  } finally {
    await app?.quit().catch(() => {});
    hub.stop();
    home.remove();
  }
}

await main();

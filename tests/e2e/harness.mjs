// Drives the real `quorvane` executable for the end-to-end suite: launched directly or through
// WebKitWebDriver, its windows read and closed over X11, its tray menu read and clicked over D-Bus.
import assert from 'node:assert/strict';
import { execFile, execFileSync, spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { PATIENT_LIMITS } from '../../ui/e2e/pageLimits.mjs';

const run = promisify(execFile);
export const APP = process.env.QUORVANE_APP;
const X11_WINDOWS = process.env.QUORVANE_X11_WINDOWS;
export const MAIN_TITLE = 'Quorvane AI \u2014 Sovereign Node & Personal Assistant';

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The limit is generous: it only matters when the condition never comes.
export async function eventually(probe, what, timeoutMs = 60000) {
  const deadline = Date.now() + timeoutMs;
  let last;
  while (Date.now() < deadline) {
    last = await probe();
    if (last) return last;
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${what} (last: ${JSON.stringify(last)})`);
}

// The app's own processes (other than this one) whose environment names `home` as HOME: the app and
// WebKit's web and network processes it started. (Session services a launch brought up, such as a
// keyring or an accessibility bus, belong to the session and outlive it by design.)
function appProcessesOfHome(home) {
  const mark = Buffer.from(`\0HOME=${home}\0`);
  const found = [];
  for (const pid of readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    if (Number(pid) === process.pid) continue;
    try {
      const environ = Buffer.concat([Buffer.from([0]), readFileSync(`/proc/${pid}/environ`)]);
      if (!environ.includes(mark)) continue;
      const command = readFileSync(`/proc/${pid}/cmdline`, 'utf8').replaceAll('\0', ' ').trim();
      if (command.startsWith(APP) || command.includes('webkit2gtk')) found.push(`${pid} ${command}`);
    } catch {
      // Gone while being read, or not ours to read.
    }
  }
  return found;
}

const pause = (ms) => Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, ms);

export function freshHome() {
  const home = mkdtempSync(join(tmpdir(), 'quorvane-e2e-'));
  // WebKit's helper processes outlive a killed app for a moment (longer on a busy machine) and may
  // still write into the home: removal waits for them to end first.
  const remove = () => {
    const deadline = Date.now() + 120000;
    for (;;) {
      const left = appProcessesOfHome(home);
      if (left.length === 0) {
        try {
          rmSync(home, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 });
          return;
        } catch (error) {
          if (Date.now() > deadline) throw error;
        }
      } else if (Date.now() > deadline) {
        throw new Error(`processes of ${home} still running two minutes after the test: ${left.join('; ')}`);
      }
      pause(200);
    }
  };
  return { path: home, remove };
}

// A fresh HOME whose desktop settings make a recording script the system's handler for http(s),
// mailto and tel addresses: what the app opens externally lands in `opened()`.
function homeEnv(home) {
  const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, '.config'), XDG_DATA_HOME: join(home, '.local/share') };
  delete env.LOCALAPPDATA;
  delete env.USERPROFILE;
  const applications = join(env.XDG_DATA_HOME, 'applications');
  if (!existsSync(applications)) {
    mkdirSync(applications, { recursive: true });
    mkdirSync(env.XDG_CONFIG_HOME, { recursive: true });
    const opener = join(home, 'system-opener.sh');
    writeFileSync(opener, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${join(home, 'opened.txt')}'\n`);
    chmodSync(opener, 0o755);
    writeFileSync(join(applications, 'system-opener.desktop'),
      `[Desktop Entry]\nType=Application\nName=System opener\nExec=${opener} %u\n` +
      'MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;x-scheme-handler/tel;\n');
    writeFileSync(join(env.XDG_CONFIG_HOME, 'mimeapps.list'), '[Default Applications]\n' +
      ['http', 'https', 'mailto', 'tel'].map((scheme) => `x-scheme-handler/${scheme}=system-opener.desktop\n`).join(''));
  }
  return env;
}

// The addresses handed to the system's handler so far.
export function opened(home) {
  const file = join(home, 'opened.txt');
  return existsSync(file) ? readFileSync(file, 'utf8').split('\n').filter(Boolean) : [];
}

// Collects a child's stdout lines.
function collectLines(stream) {
  const lines = [];
  let partial = '';
  stream.setEncoding('utf8');
  stream.on('data', (chunk) => {
    const parts = (partial + chunk).split('\n');
    partial = parts.pop();
    lines.push(...parts);
  });
  return lines;
}

// The page's own limits on the loopback stand-ins, raised through the shell's setting (a test that
// checks those limits sets its own).
const PATIENT_PAGE_LIMITS = JSON.stringify(PATIENT_LIMITS);

export function launchApp(home, args = [], extraEnv = {}) {
  const env = { ...homeEnv(home), QUORVANE_PAGE_LIMITS: PATIENT_PAGE_LIMITS, ...extraEnv };
  const child = spawn(APP, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  const lines = collectLines(child.stdout);
  const errors = collectLines(child.stderr);
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  return {
    child,
    pid: child.pid,
    display: env.DISPLAY,
    lines,
    errors,
    exited,
    waitForLine: (text) => eventually(() => lines.includes(text), `the line "${text}"`),
    stop: () => child.exitCode === null && child.kill('SIGKILL'),
  };
}

// Runs the X11 helper on `display` (the test's own display when not given).
const x11 = (args, display) => run(X11_WINDOWS, args, { env: display ? { ...process.env, DISPLAY: display } : process.env });

// Top-level X11 windows: {id, pid, viewable, width, height, x, y, minWidth, minHeight, title}.
export async function windows(display) {
  const { stdout } = await x11(['list'], display);
  return stdout
    .split('\n')
    .filter(Boolean)
    .map((line) => {
      const [id, pid, state, size, position, minimum, ...title] = line.split('\t');
      const [width, height] = size.split('x').map(Number);
      const [x, y] = position.split(',').map(Number);
      const [minWidth, minHeight] = minimum.split('x').map(Number);
      return { id, pid: Number(pid), viewable: state === 'viewable', width, height, x, y, minWidth, minHeight, title: title.join('\t') };
    });
}

// The app windows of one process.
export const appWindows = async (pid, display) =>
  (await windows(display)).filter((w) => w.title === MAIN_TITLE && w.pid === pid);

// The process's one app window, once it is shown. `app` (from launchApp) names the display and adds its
// output to a failure.
export async function shownMainWindow(pid, app = null) {
  try {
    const [main] = await eventually(async () => {
      const found = await appWindows(pid, app?.display);
      return found.length === 1 && found[0].viewable && found;
    }, 'the main window');
    return main;
  } catch (error) {
    if (!app) throw error;
    const all = await windows(app.display).catch(() => []);
    throw new Error(`${error.message}; exit code ${app.child.exitCode}; windows ${JSON.stringify(all)}; ` +
                    `stdout ${JSON.stringify(app.lines.slice(-20))}; stderr ${JSON.stringify(app.errors.slice(-20))}`);
  }
}

export async function closeWindow(id) {
  await x11(['close', id]);
}

// An X server of its own, one screen of `width` x `height`, for what depends on the screen; `display`
// is its name for DISPLAY. `workArea` ([x, y, width, height]) announces panels the way a desktop does.
export async function privateDisplay(width, height, workArea = null) {
  const server = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${width}x${height}x24`, '-nolisten', 'tcp', '-noreset'],
    { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] });
  const errors = collectLines(server.stderr);
  const exited = new Promise((resolve) => server.on('exit', resolve));
  const number = await new Promise((resolve, reject) => {
    let text = '';
    server.stdio[3].setEncoding('utf8');
    server.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) resolve(text.trim());
    });
    exited.then((code) => reject(new Error(`Xvfb ended with ${code}: ${errors.join(' ')}`)));
  });
  const display = `:${number}`;
  if (workArea) await x11(['workarea', ...workArea.map(String)], display);
  return {
    display,
    close: async () => {
      server.kill('SIGTERM');
      await exited;
    },
  };
}

// The tray's menu as exported over D-Bus (com.canonical.dbusmenu) by the process `pid`.
export async function trayMenu(pid) {
  const path = '/org/ayatana/NotificationItem/quorvane_tray/Menu';
  const busctl = (...args) => run('busctl', ['--user', '--json=short', '--timeout=3', '--', ...args]);
  const layoutOf = async (name) =>
    JSON.parse((await busctl('call', name, path, 'com.canonical.dbusmenu', 'GetLayout', 'iias', '0', '-1', '0')).stdout);
  const findConnection = async () => {
    const { stdout } = await busctl('list');
    for (const entry of JSON.parse(stdout)) {
      if (entry.pid !== pid || !entry.name.startsWith(':')) continue;
      try {
        await layoutOf(entry.name);
        return entry.name;
      } catch {
        // another connection of the process (accessibility): not the tray
      }
    }
    return null;
  };
  const name = await eventually(findConnection, 'the tray menu on D-Bus');
  const items = async () => {
    const layout = await layoutOf(name);
    return layout.data[1][2].map((child) => {
      const [id, properties] = child.data;
      return {
        id,
        label: properties.label?.data,
        enabled: properties.enabled?.data ?? true,
        shortcut: properties.shortcut?.data ?? null,
      };
    });
  };
  return {
    items,
    async click(label) {
      const item = (await items()).find((entry) => entry.label === label);
      if (!item) throw new Error(`no tray item "${label}"`);
      await busctl('call', name, path, 'com.canonical.dbusmenu', 'Event', 'isvu', String(item.id), 'clicked', 'i', '0', '0');
    },
  };
}

export async function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on('error', reject);
  });
}

// A WebKitWebDriver that starts the app with --automation (one app per driver).
// Keeps every text shown in the page's status and alert regions in window.__shownStatuses (once per page).
const RECORD_STATUSES = `if (!window.__shownStatuses) {
  const shown = new Set();
  Object.defineProperty(window, '__shownStatuses', { value: shown, enumerable: false });
  const look = () => {
    for (const region of document.querySelectorAll('[role="status"], [role="alert"]')) {
      const text = region.textContent.replace(/\\s+/g, ' ').trim();
      if (text) shown.add(text);
    }
  };
  new MutationObserver(look).observe(document, { subtree: true, childList: true, characterData: true });
  look();
}`;
const SHOWN_TEXT = `const wanted = arguments[0];
const normal = (s) => s.replace(/\\s+/g, ' ').trim();
return document.body.innerText.includes(wanted) || [...(window.__shownStatuses ?? [])].some((s) => s.includes(normal(wanted)));`;

export class DrivenApp {
  // `extraEnv` reaches the app through the driver (addresses of stand-ins, engine ports, a private system bus).
  static async start(home, extraEnv = {}) {
    const port = await freePort();
    const driver = spawn('WebKitWebDriver', [`--port=${port}`], { env: { ...homeEnv(home), ...extraEnv }, stdio: ['ignore', 'pipe', 'pipe'] });
    const app = new DrivenApp(driver, `http://127.0.0.1:${port}`);
    driver.on('exit', () => app.driverExited = true);
    await eventually(async () => {
      try {
        return (await fetch(`${app.base}/status`)).ok;
      } catch {
        return false;
      }
    }, 'WebKitWebDriver');
    const session = await app.command('POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: APP, args: ['--automation'] } } },
    });
    app.session = session.sessionId;
    app.pid = await eventually(() => childOf(driver.pid, 'quorvane'), 'the driven app process');
    return app;
  }

  constructor(driver, base) {
    this.driver = driver;
    this.base = base;
    this.lines = collectLines(driver.stdout);
    this.errors = collectLines(driver.stderr);
  }

  async command(method, path, body) {
    const response = await fetch(`${this.base}${path}`, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const answer = await response.json();
    if (!response.ok) throw new Error(`${method} ${path}: ${JSON.stringify(answer.value)}`);
    return answer.value;
  }

  call(method, path, body) {
    return this.command(method, `/session/${this.session}${path}`, body);
  }

  // Runs `source` (a function body; `arguments` as in WebDriver) in the current frame.
  execute(source, ...args) {
    return this.call('POST', '/execute/sync', { script: source, args });
  }

  // `execute` for a script that only reads: WebKitWebDriver now and then fails to hand back a result
  // the page produced ("Could not parse script result"), and a read is safe to ask again.
  async read(source, ...args) {
    for (let attempt = 1; ; attempt++) {
      try {
        return await this.execute(source, ...args);
      } catch (error) {
        if (attempt === 3 || !String(error.message).includes('Could not parse script result')) throw error;
      }
    }
  }

  // Awaits the promise that `source` returns.
  executeAsync(source, ...args) {
    const script = `const done = arguments[arguments.length - 1];
      Promise.resolve((async (...args) => { ${source} })(...Array.from(arguments).slice(0, -1)))
        .then((value) => done({ value }), (error) => done({ error: typeof error === 'string' ? error : String(error) }));`;
    return this.call('POST', '/execute/async', { script, args });
  }

  // Calls the page's bridge: {value} or {error} (the rejection as it arrived, with its type).
  invoke(command, args) {
    return this.call('POST', '/execute/async', {
      script: `const done = arguments[2];
        window.__QUORVANE__.invoke(arguments[0], arguments[1]).then(
          (value) => done({ value }), (error) => done({ error, type: typeof error }));`,
      args: [command, args],
    });
  }

  title() {
    return this.call('GET', '/title');
  }

  switchToFrame(id) {
    return this.call('POST', '/frame', { id });
  }

  windowHandles() {
    return this.call('GET', '/window/handles');
  }

  switchToWindow(handle) {
    return this.call('POST', '/window', { handle });
  }

  async findElement(css) {
    const found = await this.call('POST', '/element', { using: 'css selector', value: css });
    return Object.values(found)[0];
  }

  clickElement(element) {
    return this.call('POST', `/element/${element}/click`, {});
  }

  async findXPath(xpath) {
    const found = await this.call('POST', '/element', { using: 'xpath', value: xpath });
    return Object.values(found)[0];
  }

  // Clicks the element an XPath names, once it exists. The page's status texts are recorded from the
  // first click on, so what the click brings up is there for showsText however briefly it was shown.
  async click(xpath, what = xpath) {
    const element = await eventually(() => this.findXPath(xpath).catch(() => null), what).catch(async (error) => {
      throw new Error(`${error.message}; ${await this.pageSummary()}`);
    });
    await this.execute(RECORD_STATUSES).catch(() => {});
    return this.clickElement(element);
  }

  // Where the page stands, for a failure message: its address and the start of its visible text.
  async pageSummary() {
    const seen = await this.execute('return [location.href, document.body ? document.body.innerText.slice(0, 600) : null]')
      .catch((error) => [null, `(the page did not answer: ${error.message})`]);
    return `page ${JSON.stringify(seen[0])} shows ${JSON.stringify(seen[1])}`;
  }

  // Types into a field as the user does: everything selected and erased first.
  async type(xpath, text) {
    const element = await eventually(() => this.findXPath(xpath).catch(() => null), xpath);
    await this.call('POST', `/element/${element}/value`, { text: '\uE009a\uE000\uE003' });
    if (text) await this.call('POST', `/element/${element}/value`, { text });
  }

  // Waits until the page's visible text holds `text`, or a status text recorded since a click did
  // (toasts clear on a timer that a busy machine can let run out between two looks).
  async showsText(text, timeoutMs = 15000) {
    await eventually(() => this.execute(SHOWN_TEXT, text), `the text "${text}"`, timeoutMs).catch(async (error) => {
      const statuses = await this.execute('return [...(window.__shownStatuses ?? [])]').catch(() => []);
      throw new Error(`${error.message}; ${await this.pageSummary()}; statuses shown ${JSON.stringify(statuses)}`);
    });
  }

  // Ends the session and the app (which may be hiding in warm standby) with the driver.
  async quit() {
    try {
      await this.command('DELETE', `/session/${this.session}`);
    } finally {
      const app = await childOf(this.driver.pid, 'quorvane');
      this.driver.kill('SIGTERM');
      if (!this.driverExited) await new Promise((resolve) => this.driver.on('exit', resolve));
      if (app) {
        try {
          process.kill(app, 'SIGKILL');
        } catch {
          // already gone
        }
        // The data folder is free for the next launch only once this one has ended.
        await eventually(() => !processRuns(app), 'the app process gone');
      }
    }
  }
}

// Threads and messages written by the headless bridge into the data directory of `home`, as an earlier
// session would have left them.
export function seedStore(home, calls) {
  const input = calls.map((call, index) => JSON.stringify({ id: index + 1, ...call })).join('\n') + '\n';
  const env = { ...process.env, HOME: home };
  delete env.LOCALAPPDATA;
  const answers = execFileSync(process.env.QUORVANE_BRIDGE, [], { input, env, encoding: 'utf8' })
    .split('\n').filter((line) => line.startsWith('{"id"')).map((line) => JSON.parse(line));
  for (const answer of answers) assert.ok('ok' in answer, JSON.stringify(answer));
}

// True once every text is in one of WebKit's local-storage database files (keys are kept as UTF-8,
// values as UTF-16).
export function localStorageOnDisk(home, texts) {
  const folder = join(home, '.quorvane', 'webview', 'data', 'localstorage');
  if (!existsSync(folder)) return false;
  // SQLite removes its journal as a write ends: a file listed a moment ago may be gone when it is read.
  const contents = readdirSync(folder).flatMap((name) => {
    try {
      return [readFileSync(join(folder, name))];
    } catch (error) {
      if (error.code === 'ENOENT') return [];
      throw error;
    }
  });
  return texts.every((text) => contents.some((bytes) =>
    bytes.includes(Buffer.from(text, 'utf8')) || bytes.includes(Buffer.from(text, 'utf16le'))));
}

// True while the process exists and has not ended (a zombie waiting for its parent has ended).
export function processRuns(pid) {
  try {
    return !/^\d+ \(.*\) Z/s.test(readFileSync(`/proc/${pid}/stat`, 'utf8'));
  } catch {
    return false;
  }
}

async function childOf(parent, name) {
  try {
    const { stdout } = await run('pgrep', ['-P', String(parent), '-x', name]);
    return Number(stdout.trim().split('\n')[0]) || null;
  } catch {
    return null;
  }
}

// A loopback listener that records every connection and the first line of what is sent on it; what
// the page's sandboxed documents must never reach.
export async function recordingListener() {
  const seen = [];
  const sockets = new Set();
  const server = createServer((socket) => {
    sockets.add(socket);
    seen.push('connection');
    socket.once('data', (chunk) => {
      seen.push(chunk.toString('latin1').split('\r\n')[0]);
      socket.end('HTTP/1.1 200 OK\r\nAccess-Control-Allow-Origin: *\r\nContent-Length: 7\r\nConnection: close\r\n\r\nreached');
    });
    socket.on('error', () => {});
    socket.on('close', () => sockets.delete(socket));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    base: `http://127.0.0.1:${server.address().port}`,
    seen,
    close: () => {
      for (const socket of sockets) socket.destroy();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}

// Resolves with the promise's value, or rejects after `ms`.
export function within(promise, ms, what) {
  let timer;
  const limit = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`timed out waiting for ${what}`)), ms);
  });
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
}

// The real engines of the tests (scripts/engines/prepare.sh wrote their paths), or null.
export function realEngines() {
  const file = process.env.QUORVANE_ENGINES_ENV;
  if (!file) return null;
  try {
    return Object.fromEntries(
      readFileSync(file, 'utf8')
        .split('\n')
        .filter((line) => line.includes('='))
        .map((line) => [line.slice(0, line.indexOf('=')), line.slice(line.indexOf('=') + 1)]),
    );
  } catch {
    return null;
  }
}

// The chat's finished messages on screen, as [role, text].
export const messageTexts = (app) =>
  app.execute(`return [...document.querySelectorAll('.message-row')].filter((row) => row.querySelector('.message-content') && !row.classList.contains('streaming-row')).map((row) => [row.classList.contains('user') ? 'user' : 'assistant', (row.querySelector('.message-content')?.textContent ?? '').trim()]);`);

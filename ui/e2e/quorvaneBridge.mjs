// The project's own headless bridge (quorvane-bridge) as a child process for the browser tests: one
// JSON call per line in, one reply per line out, servers kept alive between calls. It gets a fresh
// HOME, so nothing of the user's data is touched.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

const repoDir = fileURLToPath(new URL('../..', import.meta.url));

/** Where the built bridge is: QUORVANE_BRIDGE_BIN, else the default build folder; null when absent. */
export function bridgeBinary() {
  const path = process.env.QUORVANE_BRIDGE_BIN || join(repoDir, 'build', 'tools', 'quorvane-bridge');
  return existsSync(path) ? path : null;
}

export const BRIDGE_MISSING = 'quorvane-bridge is not built (cmake --build build --target quorvane-bridge)';

// Real MCP servers get far more than the product's 15 s to answer the backend: two reference servers
// started at once took 75 and 82 s to list their tools on one core shared with eight CPU hogs and three
// other browser suites.
const MCP_REPLY_LIMIT_SECONDS = 180;

/**
 * How long the page may take to show the backend's answer about a real MCP server: the backend's whole
 * limit, then the page's own work on a busy machine (forwarding the call, rendering the answer). A wait
 * this long ends only after the backend has given up, and the page then shows the backend's message.
 */
const MCP_ANSWER_WAIT_MS = MCP_REPLY_LIMIT_SECONDS * 1000 + 60_000;

/**
 * Waits until the page shows `shown`, the backend's answer about a real MCP server, as long as the
 * backend may take; fails with the text of the page's alert when the backend's refusal shows instead.
 */
export async function backendAnswer(page, shown) {
  const alert = page.getByRole('alert');
  await shown.or(alert).first().waitFor({ timeout: MCP_ANSWER_WAIT_MS });
  if (await shown.first().isVisible()) return;
  throw new Error(`the backend answered with a refusal: ${await alert.first().textContent()}`);
}

/** A free loopback port (closed again before it is handed out). */
export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

/**
 * Starts the bridge with `env` added to its environment (settings such as the team hub's page
 * origins); `call(cmd, args)` resolves {ok: value} or {err: text}.
 */
export function startQuorvaneBridge(extraEnv = {}) {
  const binary = bridgeBinary();
  if (!binary) throw new Error(BRIDGE_MISSING);
  const home = mkdtempSync(join(tmpdir(), 'quorvane-e2e-home-'));
  const env = { ...process.env, QUORVANE_MCP_REPLY_LIMIT_SECS: String(MCP_REPLY_LIMIT_SECONDS), ...extraEnv, HOME: home };
  delete env.LOCALAPPDATA;
  delete env.USERPROFILE;
  const child = spawn(binary, [], { env, stdio: ['pipe', 'pipe', 'inherit'] });
  const pending = new Map();
  let nextId = 1;
  createInterface({ input: child.stdout }).on('line', (line) => {
    if (!line.startsWith('{')) return;
    let message;
    try {
      message = JSON.parse(line);
    } catch {
      return;
    }
    const waiter = pending.get(message.id);
    if (!waiter) return;
    pending.delete(message.id);
    waiter('err' in message ? { err: message.err } : { ok: message.ok });
  });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  return {
    /** The bridge's HOME: its data directory (and SQLite file) lie below it. */
    home,
    call(cmd, args = {}) {
      const id = nextId++;
      return new Promise((resolve) => {
        pending.set(id, resolve);
        child.stdin.write(`${JSON.stringify({ id, cmd, args })}\n`);
      });
    },
    async close() {
      child.stdin.end();
      const timer = setTimeout(() => child.kill('SIGKILL'), 10_000);
      await exited;
      clearTimeout(timer);
      rmSync(home, { recursive: true, force: true });
    },
  };
}

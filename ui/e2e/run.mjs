// Builds the page when there is no build yet, then runs the browser tests.
import { spawnSync } from 'node:child_process';
import { existsSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { CSP_FILE, DIST_DIR } from '../scripts/csp.mjs';

const uiDir = join(DIST_DIR, '..');
if (!existsSync(join(DIST_DIR, 'index.html')) || !existsSync(CSP_FILE)) {
  const build = spawnSync('npm', ['run', 'build'], { cwd: uiDir, stdio: 'inherit' });
  if (build.status !== 0) process.exit(build.status ?? 1);
}
// Every *.test.mjs file of e2e/ (or the ones named on the command line); each starts its own server
// and browser, so files run side by side.
const e2eDir = join(uiDir, 'e2e');
const named = process.argv.slice(2);
const files = (named.length ? named : readdirSync(e2eDir).filter((name) => name.endsWith('.test.mjs')).sort()).map((name) =>
  join(e2eDir, name.replace(/^e2e\//, '')),
);
const concurrency = process.env.QUORVANE_E2E_CONCURRENCY || '2';
const tests = spawnSync(process.execPath, ['--test', `--test-concurrency=${concurrency}`, ...files], {
  cwd: uiDir,
  stdio: 'inherit',
});
process.exit(tests.status ?? 1);

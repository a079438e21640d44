// Builds the page when there is no build yet, then runs the browser tests.
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { CSP_FILE, DIST_DIR } from '../scripts/csp.mjs';

const uiDir = join(DIST_DIR, '..');
if (!existsSync(join(DIST_DIR, 'index.html')) || !existsSync(CSP_FILE)) {
  const build = spawnSync('npm', ['run', 'build'], { cwd: uiDir, stdio: 'inherit' });
  if (build.status !== 0) process.exit(build.status ?? 1);
}
const tests = spawnSync(process.execPath, ['--test', '--test-concurrency=1', join(uiDir, 'e2e', 'page.test.mjs')], {
  cwd: uiDir,
  stdio: 'inherit',
});
process.exit(tests.status ?? 1);

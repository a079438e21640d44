// One application per data folder, with the real executable: every launch takes the lock in the folder,
// with or without a session bus, so a second launch shows the first window and leaves whichever of the
// two has a bus (without one it starts no bus of its own); a lock file that is a link or a special file
// is never written through; a lock held by another program gets no signal, and the launch says why it
// did not start.
// Run by CTest inside dbus-run-session + xvfb-run.
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, linkSync, lstatSync, mkdirSync, readFileSync, readdirSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, test } from 'node:test';

import { DrivenApp, appWindows, closeWindow, eventually, freshHome, launchApp, shownMainWindow, within } from './harness.mjs';

const WARM_LINE = '[WARM-STANDBY] CloseRequested intercepted -> Hidden to system tray so P2P node & Dira Vodivu stay warm.';
const SECOND_LAUNCH = /^\[INSTANCE\] Quorvane AI is already running for \/.*\/\.quorvane; its window was shown instead of starting a second copy\.$/;
const WITH_BUS = {};
const WITHOUT_BUS = { DBUS_SESSION_BUS_ADDRESS: undefined };

const dataFolder = (home) => join(home, '.quorvane');
const lockFile = (home) => join(dataFolder(home), 'instance.lock');

describe('a second launch for the same data folder', () => {
  const cases = [
    { name: 'both on the session bus', first: WITH_BUS, second: WITH_BUS },
    { name: 'neither on a session bus', first: WITHOUT_BUS, second: WITHOUT_BUS },
    { name: 'only the first on the session bus', first: WITH_BUS, second: WITHOUT_BUS },
    { name: 'only the second on the session bus', first: WITHOUT_BUS, second: WITH_BUS },
  ];
  for (const { name, first: firstEnv, second: secondEnv } of cases) {
    test(`shows the first window, hidden by a keep-warm close, and exits 0 (${name})`, async () => {
      const home = freshHome();
      const other = freshHome();
      let first;
      let elsewhere;
      try {
        first = await DrivenApp.start(home.path, firstEnv);
        const main = await shownMainWindow(first.pid);
        assert.deepEqual(await first.invoke('set_keep_warm_on_close_cmd', { enabled: true }), { value: true });
        await closeWindow(main.id);
        await eventually(() => first.lines.includes(WARM_LINE), 'the warm-standby line');
        await eventually(async () => !(await appWindows(first.pid))[0].viewable, 'the window hidden');

        const second = launchApp(home.path, [], secondEnv);
        assert.deepEqual(await within(second.exited, 60000, 'the second launch\'s exit'), { code: 0, signal: null },
                         JSON.stringify(second.errors));
        assert.equal(second.lines.filter(Boolean).length, 1, JSON.stringify(second.lines));
        assert.match(second.lines[0], SECOND_LAUNCH);
        assert.ok(second.lines[0].includes(home.path), second.lines[0]);
        await eventually(async () => (await appWindows(first.pid))[0]?.viewable, 'the first window shown');
        assert.deepEqual(await first.invoke('get_keep_warm_on_close_cmd'), { value: true }, 'the first application still runs');
        assert.deepEqual(await appWindows(second.pid), []);

        // Another data folder is another application.
        elsewhere = launchApp(other.path, [], secondEnv);
        await shownMainWindow(elsewhere.pid, elsewhere);
        assert.deepEqual(await first.invoke('get_keep_warm_on_close_cmd'), { value: true });
      } finally {
        elsewhere?.stop();
        await first?.quit().catch(() => {});
        other.remove();
        home.remove();
      }
    });
  }
});

// Processes whose environment holds `marker` (NAME=value): what a launch started, as daemons too,
// told apart from the processes of other tests running beside this one. {pid, command} each.
function processesMarked(marker) {
  const found = [];
  for (const pid of readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    try {
      if (!readFileSync(`/proc/${pid}/environ`, 'latin1').split('\0').includes(marker)) continue;
      found.push({ pid: Number(pid), command: readFileSync(`/proc/${pid}/cmdline`, 'latin1').split('\0').join(' ').trim() });
    } catch {
      // ended meanwhile, or not ours to read
    }
  }
  return found;
}

describe('a second launch without a session bus', () => {
  test('starts no bus and no accessibility process of its own', async () => {
    const home = freshHome();
    const tag = randomUUID();
    const marker = `QUORVANE_TEST_LAUNCH=${tag}`;
    let first;
    let second;
    try {
      first = launchApp(home.path, [], WITH_BUS);
      await shownMainWindow(first.pid, first);
      // With no bus address, and accessibility as a desktop has it on (the suite turns it off).
      second = launchApp(home.path, [], { ...WITHOUT_BUS, NO_AT_BRIDGE: undefined, QUORVANE_TEST_LAUNCH: tag });
      assert.deepEqual(await within(second.exited, 60000, 'the second launch\'s exit'), { code: 0, signal: null },
                       JSON.stringify(second.errors));
      assert.match(second.lines[0], SECOND_LAUNCH);
      assert.deepEqual(processesMarked(marker), []);
    } finally {
      for (const { pid } of processesMarked(marker)) {
        try {
          process.kill(pid, 'SIGKILL');
        } catch {
          // already gone
        }
      }
      second?.stop();
      first?.stop();
      home.remove();
    }
  });
});

// A launch that does not start: exit status 1, one line on standard error, no window.
async function assertRefused(app, pattern) {
  assert.deepEqual(await within(app.exited, 60000, 'the refused launch\'s exit'), { code: 1, signal: null },
                   JSON.stringify({ out: app.lines, err: app.errors }));
  assert.deepEqual(app.errors.filter(Boolean).length, 1, JSON.stringify(app.errors));
  assert.match(app.errors[0], pattern);
  assert.deepEqual(app.lines.filter(Boolean), []);
  assert.deepEqual(await appWindows(app.pid), []);
}

describe('a lock file that is not a plain file', () => {
  const REFUSED = /^\[INSTANCE\] \/.*\/\.quorvane\/instance\.lock is a symbolic link, a special file or a file with other names, not a lock file; Quorvane AI was not started\. Remove it and start Quorvane AI again\.$/;
  const cases = [
    {
      name: 'a symbolic link to a file',
      make: (home, lock) => {
        writeFileSync(join(home, 'precious.txt'), 'precious\n');
        symlinkSync(join(home, 'precious.txt'), lock);
      },
      check: (home) => assert.equal(readFileSync(join(home, 'precious.txt'), 'utf8'), 'precious\n'),
    },
    {
      name: 'a symbolic link to nothing',
      make: (home, lock) => symlinkSync(join(home, 'absent.txt'), lock),
      check: (home) => assert.equal(existsSync(join(home, 'absent.txt')), false),
    },
    {
      name: 'a second name of a file',
      make: (home, lock) => {
        writeFileSync(join(home, 'precious.txt'), 'precious\n');
        linkSync(join(home, 'precious.txt'), lock);
      },
      check: (home) => assert.equal(readFileSync(join(home, 'precious.txt'), 'utf8'), 'precious\n'),
    },
    {
      name: 'a named pipe',
      make: (home, lock) => execFileSync('mkfifo', ['-m', '600', lock]),
      check: (home) => assert.ok(lstatSync(lockFile(home)).isFIFO()),
    },
  ];
  for (const { name, make, check } of cases) {
    test(`is left as it is and the launch says so (${name})`, async () => {
      const home = freshHome();
      mkdirSync(dataFolder(home.path), { mode: 0o700 });
      make(home.path, lockFile(home.path));
      const app = launchApp(home.path);
      try {
        await assertRefused(app, REFUSED);
        check(home.path);
      } finally {
        app.stop();
        home.remove();
      }
    });
  }
});

// flock(1) holding the folder's lock while a shell writes what the case says into the file; resolves
// once the lock is held. `end()` stops it and answers the signal that ended flock.
async function foreignHolder(home, script) {
  mkdirSync(dataFolder(home), { mode: 0o700, recursive: true });
  const holder = spawn('flock', ['--exclusive', lockFile(home), 'sh', '-c', `${script}; echo held; exec sleep 3600`, lockFile(home)], {
    detached: true,
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const ended = new Promise((resolve) => holder.on('exit', (code, signal) => resolve({ code, signal })));
  let output = '';
  holder.stdout.setEncoding('utf8');
  await new Promise((resolve, reject) => {
    holder.stdout.on('data', (chunk) => {
      output += chunk;
      if (output.includes('held')) resolve();
    });
    ended.then((how) => reject(new Error(`flock ended before holding the lock: ${JSON.stringify(how)}`)));
  });
  return {
    pid: holder.pid,
    end: async () => {
      process.kill(-holder.pid, 'SIGTERM');
      return ended;
    },
  };
}

describe('a lock held by another program', () => {
  const cases = [
    { name: 'that wrote its own process id', script: 'echo $PPID > "$0"', env: WITH_BUS },
    { name: 'that wrote its own process id, launched without a session bus', script: 'echo $PPID > "$0"', env: WITHOUT_BUS },
    { name: 'that wrote nothing', script: ': > "$0"', env: WITH_BUS },
  ];
  for (const { name, script, env } of cases) {
    test(`gets no signal, and the launch says who holds the folder (${name})`, async () => {
      const home = freshHome();
      const holder = await foreignHolder(home.path, script);
      let app;
      try {
        app = launchApp(home.path, [], env);
        const escaped = home.path.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
        await assertRefused(app, new RegExp(`^\\[INSTANCE\\] ${escaped}/\\.quorvane is in use by another program \\(process ${holder.pid}, /usr/bin/flock\\), which holds ${escaped}/\\.quorvane/instance\\.lock; Quorvane AI was not started\\. Quit that program and start Quorvane AI again\\.$`));
      } finally {
        app?.stop();
        // A SIGUSR2 from the launch would have ended flock before this SIGTERM could.
        assert.deepEqual(await holder.end(), { code: null, signal: 'SIGTERM' });
        home.remove();
      }
    });
  }
});

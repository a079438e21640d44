// The real desktop executable under Xvfb: its window, the page's bridge, the policy, pop-outs, the
// tray over D-Bus and the close behaviour. Run by CTest inside dbus-run-session + xvfb-run.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import {
  APP, DrivenApp, MAIN_TITLE, appWindows, shownMainWindow, windows, closeWindow, eventually, freshHome, launchApp,
  localStorageOnDisk, messageTexts, opened, recordingListener, seedStore, trayMenu, within,
} from './harness.mjs';

const CLOSE_LINE = '[WINDOW] CloseRequested intercepted - gracefully synchronizing SQLite states and P2P mesh...';
const WARM_LINE = '[WARM-STANDBY] CloseRequested intercepted -> Hidden to system tray so P2P node & Dira Vodivu stay warm.';

describe('driven through WebKitWebDriver', () => {
  let home;
  let app;

  before(async () => {
    home = freshHome();
    app = await DrivenApp.start(home.path);
  });

  after(async () => {
    await app?.quit().catch(() => {});
    home?.remove();
  });

  test('the configured window shows the embedded page', async () => {
    const main = await shownMainWindow(app.pid);
    assert.equal(main.title, MAIN_TITLE);
    // 1280 x 850 does not fit this display's 1280 x 800 screen: the window is as high as the screen.
    assert.deepEqual([main.width, main.height, main.x, main.y, main.minWidth, main.minHeight], [1280, 800, 0, 0, 960, 640]);
    assert.equal(await app.title(), 'Quorvane Desktop');
    assert.deepEqual(await app.execute('return [location.origin, location.pathname]'), ['quorvane://app', '/index.html']);
  });

  test('page calls resolve with the value and reject with the error text', async () => {
    assert.deepEqual(await app.invoke('set_keep_awake_cmd', { enabled: true }), { value: true });
    assert.ok(app.lines.includes('[POWER] Windows Keep-Awake lock -> true'));
    assert.deepEqual(await app.invoke('get_keep_awake_cmd'), { value: true });
    assert.deepEqual(await app.invoke('x', {}), { error: 'Command x not found', type: 'string' });
    assert.deepEqual(await app.invoke('Get_keep_awake_cmd', {}), { error: 'Command Get_keep_awake_cmd not found', type: 'string' });
    const missing = await app.invoke('set_keep_awake_cmd', {});
    assert.equal(missing.type, 'string');
    assert.match(missing.error, /enabled/);
    assert.deepEqual(await app.invoke('check_local_whisper_cmd'), {
      value: { expectedDir: '~/.quorvane/whisper/', installed: false },
    });
    const telemetry = (await app.invoke('get_host_telemetry_cmd')).value;
    assert.equal(Object.keys(telemetry).length, 16);
    assert.equal(telemetry.os_name, 'linux');
    assert.ok(telemetry.total_memory_mb > 0);
  });

  test('framed pages cannot reach a command', async () => {
    await app.execute(`
      const frame = document.createElement('iframe');
      frame.id = 'foreign';
      frame.addEventListener('load', () => frame.setAttribute('data-loaded', 'yes'));
      frame.src = 'data:text/html,<p>framed</p>';
      document.body.appendChild(frame);`);
    await eventually(() => app.execute(`return document.getElementById('foreign').getAttribute('data-loaded') === 'yes';`),
                     'the frame loaded');
    await app.switchToFrame(0);
    const probe = await app.executeAsync(`
      const seen = { globals: typeof window.__QUORVANE__ + '/' + typeof window.__QUORVANE_INTERNALS__ };
      try { seen.parent = typeof window.parent.__QUORVANE__; } catch (error) { seen.parent = error.name; }
      const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quorvane;
      seen.forged = [];
      if (channel) {
        const attempts = [
          { token: '0'.repeat(64), cmd: 'set_keep_awake_cmd', args: { enabled: false } },
          { cmd: 'set_keep_awake_cmd', args: { enabled: false } },
        ];
        // The shell's answer comes back as the text of the reply's error.
        for (const message of attempts) {
          try { seen.forged.push(['resolved', await channel.postMessage(JSON.stringify(message))]); }
          catch (error) { seen.forged.push(JSON.parse(error.message)); }
        }
      }
      return seen;`);
    await app.switchToFrame(null);
    assert.equal(probe.value.globals, 'undefined/undefined');
    assert.equal(probe.value.parent, 'SecurityError');
    assert.equal(probe.value.forged.length, 2, 'the message channel is visible to frames, so forged calls must be refused');
    for (const answer of probe.value.forged) assert.deepEqual(answer, { err: "Bridge call refused: not from the application's own page" });
    assert.ok(!app.lines.includes('[POWER] Windows Keep-Awake lock -> false'));
    assert.deepEqual(await app.invoke('get_keep_awake_cmd'), { value: true });
  });

  test('the policy refuses inline script; the page is served from the table', async () => {
    const outcome = await app.executeAsync(`
      const violations = [];
      const reported = new Promise((resolve) => document.addEventListener('securitypolicyviolation', (e) => {
        violations.push(e.violatedDirective);
        resolve();
      }));
      const script = document.createElement('script');
      script.textContent = 'window.__inlineRan = true;';
      document.head.appendChild(script);
      await reported;
      const page = await fetch('/index.html');
      const view = await fetch('/no/such/view/');
      const root = await fetch('quorvane://app/');
      const sheet = document.querySelector('link[rel=stylesheet]');
      const style = sheet ? await fetch(sheet.href) : null;
      const pageText = await page.text();
      return {
        inlineRan: window.__inlineRan === true,
        violations,
        pageType: page.headers.get('content-type'),
        pageCache: page.headers.get('cache-control'),
        pagePolicy: page.headers.get('content-security-policy'),
        sameForView: (await view.text()) === pageText,
        sameForRoot: (await root.text()) === pageText,
        styleType: style && style.headers.get('content-type'),
        stylePolicy: style && style.headers.get('content-security-policy'),
        styleCache: style && style.headers.get('cache-control'),
      };`);
    const seen = outcome.value;
    assert.equal(seen.inlineRan, false);
    assert.ok(seen.violations.some((directive) => directive.startsWith('script-src')), JSON.stringify(seen.violations));
    assert.equal(seen.pageType, 'text/html');
    assert.equal(seen.pageCache, 'no-cache');
    assert.match(seen.pagePolicy, /^default-src 'self'; connect-src 'self' http:\/\/127\.0\.0\.1:\* http:\/\/localhost:\*/);
    assert.match(seen.pagePolicy, /; script-src 'self'/);
    assert.ok(seen.sameForView && seen.sameForRoot);
    assert.equal(seen.styleType, 'text/css');
    assert.equal(seen.stylePolicy, null);
    assert.equal(seen.styleCache, 'no-cache');
  });

  test('addresses outside the app open in the system handler or not at all', async () => {
    await app.execute(`location.href = 'https://example.com/elsewhere';`);
    // The navigation is decided once the system handler has the address; the page stays.
    await eventually(() => opened(home.path).includes('https://example.com/elsewhere'), 'the system handler');
    // Stopping the refused load may leave an empty document that the app page then replaces: a script
    // sent meanwhile can be cut off by that unload, which only means "not yet".
    await eventually(async () => (await app.execute('return location.origin').catch(() => null)) === 'quorvane://app',
                     'the app page');
    assert.equal(await app.execute('return typeof window.__QUORVANE__'), 'object');
    assert.deepEqual(await app.invoke('get_keep_awake_cmd'), { value: true });

    await app.execute(`
      const opener = document.createElement('button');
      opener.id = 'open-outside';
      Object.assign(opener.style, { position: 'fixed', top: '0', left: '0', zIndex: '2147483647' });
      opener.addEventListener('click', () => {
        // The refused ones first: once the handler has the last two, all four were decided.
        for (const address of ['file:///etc/passwd', 'javascript:alert(1)', 'https://example.com/new-window',
                               'mailto:someone@example.com']) window.open(address, '_blank');
      });
      document.body.appendChild(opener);
      const link = document.createElement('a');
      link.href = 'tel:+15550100';
      link.click();`);
    await app.clickElement(await app.findElement('#open-outside'));
    const expected = ['https://example.com/elsewhere', 'tel:+15550100', 'https://example.com/new-window',
                      'mailto:someone@example.com'];
    const seen = await eventually(() => opened(home.path).length >= expected.length && opened(home.path),
                                  'the system handler');
    assert.deepEqual([...seen].sort(), [...expected].sort());
    assert.equal((await app.windowHandles()).length, 1);
    assert.equal((await appWindows(app.pid)).length, 1);
  });

  test('a download asks where to save it', async () => {
    await app.execute(`
      const link = document.createElement('a');
      link.href = URL.createObjectURL(new Blob(['exported'], { type: 'application/json' }));
      link.download = 'backup.json';
      document.body.appendChild(link);
      link.click();`);
    const dialog = await eventually(async () => (await windows()).find((w) => w.pid === app.pid && w.viewable &&
                                                                         w.title !== MAIN_TITLE), 'the save dialog');
    assert.equal(dialog.title, 'Save File');
    await closeWindow(dialog.id);
    await eventually(async () => !(await windows()).some((w) => w.id === dialog.id && w.viewable), 'the dialog closed');
  });

  test('a pop-out is a second app window with the bridge; events reach every app view', async () => {
    const main = (await app.windowHandles())[0];
    const mainWindow = await shownMainWindow(app.pid);
    await app.execute(`
      const button = document.createElement('button');
      button.id = 'popout';
      button.textContent = 'Pop out';
      Object.assign(button.style, { position: 'fixed', top: '0', left: '0', zIndex: '2147483647' });
      button.addEventListener('click', () => window.open(location.origin + '/index.html?popout=tasks',
        'quorvane_tasks_' + Date.now(), 'width=1360,height=880,menubar=no,toolbar=no,location=no,status=no'));
      document.body.appendChild(button);`);
    await app.clickElement(await app.findElement('#popout'));
    const handles = await eventually(async () => {
      const all = await app.windowHandles();
      return all.length === 2 && all;
    }, 'the pop-out');
    const popout = handles.find((handle) => handle !== main);
    await eventually(async () => (await appWindows(app.pid)).filter((w) => w.viewable).length === 2, 'two app windows');
    // The 1360 x 880 it asked for is cut to the screen, like the main window.
    const popoutWindow = (await appWindows(app.pid)).find((w) => w.id !== mainWindow.id);
    assert.deepEqual([popoutWindow.width, popoutWindow.height, popoutWindow.x, popoutWindow.y], [1280, 800, 0, 0]);

    const listen = `window.__events = [];
      return Promise.all(['quorvane-warm-standby-minimized', 'quorvane-window-close-requested'].map((name) =>
        window.__QUORVANE__.listen(name, (e) => window.__events.push(e)))).then(() => true);`;
    await app.switchToWindow(popout);
    assert.equal(await app.execute('return new URLSearchParams(location.search).get("popout")'), 'tasks');
    assert.deepEqual(await app.executeAsync(listen), { value: true });
    await app.switchToWindow(main);
    assert.deepEqual(await app.executeAsync(listen), { value: true });
    assert.deepEqual(await app.invoke('set_keep_warm_on_close_cmd', { enabled: true }), { value: true });

    await closeWindow(mainWindow.id);
    await eventually(async () => app.lines.includes(WARM_LINE), 'the warm-standby line');
    await eventually(async () => !(await appWindows(app.pid)).find((w) => w.id === mainWindow.id).viewable, 'main hidden');
    for (const handle of [main, popout]) {
      await app.switchToWindow(handle);
      const events = await eventually(() => app.execute('return window.__events.length ? window.__events : null'), 'the event');
      assert.deepEqual(events, [{ event: 'quorvane-warm-standby-minimized', payload: null }]);
    }

    // Warm standby keeps "main" only: the pop-out closes.
    await closeWindow(popoutWindow.id);
    await eventually(async () => (await appWindows(app.pid)).length === 1, 'the pop-out gone');
    await app.switchToWindow(main);
    assert.deepEqual(await app.invoke('get_keep_warm_on_close_cmd'), { value: true });
    const events = await eventually(() => app.execute('return window.__events.length === 2 ? window.__events : null'),
                                    'the close event in the main view');
    assert.deepEqual(events[1], { event: 'quorvane-window-close-requested', payload: null });
    assert.equal(app.lines.filter((line) => line === CLOSE_LINE).length, 2);
  });
});

describe('website data', () => {
  test('local storage persists across restarts', async () => {
    const home = freshHome();
    let app;
    try {
      app = await DrivenApp.start(home.path);
      await app.execute(`localStorage.setItem('quorvane_e2e', 'kept');`);
      // WebKit writes local storage in the background: quit once the value is in its database files.
      await eventually(() => localStorageOnDisk(home.path, ['quorvane_e2e', 'kept']), 'the value on disk');
      await app.quit();
      app = await DrivenApp.start(home.path);
      assert.equal(await app.execute(`return localStorage.getItem('quorvane_e2e')`), 'kept');
    } finally {
      await app?.quit().catch(() => {});
      home.remove();
    }
  });
});

describe('launched directly', () => {
  test('closing the window with the flag false exits 0 after the close line', async () => {
    const home = freshHome();
    const app = launchApp(home.path);
    try {
      const main = await shownMainWindow(app.pid, app);
      await closeWindow(main.id);
      assert.deepEqual(await within(app.exited, 60000, 'the exit'), { code: 0, signal: null });
      assert.deepEqual(app.lines.filter(Boolean), [CLOSE_LINE]);
    } finally {
      app.stop();
      home.remove();
    }
  });

  test('the tray menu toggles, hides to the tray, shows and quits', async () => {
    const home = freshHome();
    const app = launchApp(home.path);
    try {
      const main = await shownMainWindow(app.pid, app);
      const tray = await trayMenu(app.child.pid);
      assert.deepEqual(
        (await tray.items()).map(({ label, enabled, shortcut }) => ({ label, enabled, shortcut })),
        [
          { label: 'Show Quorvane AI', enabled: true, shortcut: null },
          { label: 'Toggle Keep Warm on Close', enabled: true, shortcut: null },
          { label: 'Quit Quorvane AI', enabled: true, shortcut: null },
        ],
      );
      await tray.click('Toggle Keep Warm on Close');
      await tray.click('Toggle Keep Warm on Close');
      await tray.click('Toggle Keep Warm on Close');
      await eventually(() => app.lines.length >= 3, 'three toggle lines');
      assert.deepEqual(app.lines.slice(0, 3), [
        '[TRAY] Keep Warm on Close toggled -> true',
        '[TRAY] Keep Warm on Close toggled -> false',
        '[TRAY] Keep Warm on Close toggled -> true',
      ]);

      await closeWindow(main.id);
      await eventually(() => app.lines.includes(WARM_LINE), 'the warm-standby line');
      await eventually(async () => !(await appWindows(app.pid))[0].viewable, 'the window hidden');
      assert.equal(app.child.exitCode, null);

      // Still running: the tray shows the same window again.
      await tray.click('Show Quorvane AI');
      await eventually(async () => (await appWindows(app.pid))[0].viewable, 'the window shown again');

      await tray.click('Quit Quorvane AI');
      assert.deepEqual(await within(app.exited, 60000, 'the exit'), { code: 0, signal: null });
    } finally {
      app.stop();
      home.remove();
    }
  });

  test('without a display the start fails with status 101', async () => {
    const home = freshHome();
    const app = launchApp(home.path, [], { DISPLAY: '', WAYLAND_DISPLAY: '' });
    try {
      assert.deepEqual(await within(app.exited, 60000, 'the exit'), { code: 101, signal: null });
      assert.match(app.errors.join('\n'), /running the application failed/);
    } finally {
      app.stop();
      home.remove();
    }
  });
});

describe('the page over the store', () => {
  test('the embedded page lists the chat threads kept in the store', async () => {
    const home = freshHome();
    seedStore(home.path, [
      { cmd: 'upsert_chat_thread_cmd', args: { id: 'session-1', title: 'Budget review', createdAt: '09:00:00 AM' } },
      { cmd: 'save_chat_message_cmd', args: { threadId: 'session-1', role: 'user', content: 'What did we spend?' } },
      { cmd: 'save_chat_message_cmd', args: { threadId: 'session-2', role: 'user', content: 'Plan the trip' } },
    ]);
    const app = await DrivenApp.start(home.path);
    try {
      assert.deepEqual(await app.execute('return [location.origin, document.title]'), ['quorvane://app', 'Quorvane Desktop']);
      // The history panel lists what fetch_chat_threads_cmd answered: the two stored threads and the default one.
      await eventually(() => app.execute(`
        const toggle = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'History');
        if (!document.querySelector('aside[aria-label="Chat history"]')) toggle?.click();
        const panel = document.querySelector('aside[aria-label="Chat history"]');
        return panel && [...panel.querySelectorAll('.row-title')].map((row) => row.textContent).sort().join('|');`)
        .then((titles) => titles === 'Budget review|New chat|New chat' && titles), 'the stored threads in the history panel');
    } finally {
      await app.quit().catch(() => {});
      home.remove();
    }
  });

  // The chat box shows at once; the stored threads come a moment later and replace the welcome with the
  // stored conversation. What the user typed in that moment stays in the box, and so does the focus.
  test('text typed into the chat box as the app comes up stays through the stored chats arriving', async (t) => {
    const home = freshHome();
    // The first chat, the one the page opens, has a conversation.
    seedStore(home.path, [
      { cmd: 'save_chat_message_cmd', args: { threadId: 'default-session', role: 'user', content: 'What did we spend?' } },
    ]);
    const INPUT = 'textarea[aria-label="Chat input"]';
    let app;
    try {
      // An earlier session accepted the agreement (its dialog would cover the chat).
      app = await DrivenApp.start(home.path);
      await app.execute(`localStorage.setItem('quorvane_eula', 'true'); localStorage.setItem('quorvane_onboarded', 'true');`);
      await eventually(() => localStorageOnDisk(home.path, ['quorvane_eula', 'quorvane_onboarded']), 'the agreement on disk');
      await app.quit();
      app = null;

      // Only a launch whose box shows before the stored conversation does is a case in point; the threads
      // come from a real store, so a launch where they came first is tried again.
      let box = null;
      for (let launch = 0; launch < 3 && !box; launch++) {
        app = await DrivenApp.start(home.path);
        const shown = await eventually(() => app.findElement(INPUT).catch(() => null), 'the chat box');
        const early = await app.execute(`document.querySelector('${INPUT}').typedInto = true;
          return document.querySelectorAll('.message-row').length === 0;`);
        if (early) {
          box = shown;
        } else {
          await app.quit();
          app = null;
        }
      }
      if (!box) {
        t.skip('the stored threads showed before the chat box in three launches');
        return;
      }
      await app.clickElement(box);
      await app.call('POST', `/element/${box}/value`, { text: 'Hello the' });
      await eventually(async () => (await messageTexts(app)).some(([, text]) => text === 'What did we spend?'),
                       'the stored conversation');
      assert.deepEqual(await app.execute('return [document.activeElement.typedInto === true, document.activeElement.value]'),
                       [true, 'Hello the'], 'the same box, focused, with what was typed');
      const focused = Object.values(await app.call('GET', '/element/active'))[0];
      await app.call('POST', `/element/${focused}/value`, { text: 're\uE007' });
      await eventually(async () => (await messageTexts(app)).some(([role, text]) => role === 'user' && text === 'Hello there'),
                       'the sent message');
      assert.equal(await app.execute(`return document.querySelector('${INPUT}').value`), '');
    } finally {
      await app?.quit().catch(() => {});
      home.remove();
    }
  });
});

describe('the side preview', () => {
  // Tries the network, the page and the bridge from inside the artifact; writes what happened into #out.
  const artifact = (base) => `<p id="out">waiting</p>
<script>
  var base = ${JSON.stringify(base)};
  var seen = { violations: [] };
  function report() { if (seen.fetch) document.getElementById('out').textContent = JSON.stringify(seen); }
  document.addEventListener('securitypolicyviolation', function (e) { seen.violations.push(e.effectiveDirective); report(); });
  seen.globals = typeof window.__QUORVANE__ + '/' + typeof window.__QUORVANE_INTERNALS__;
  try { seen.parent = typeof parent.document; } catch (e) { seen.parent = e.name; }
  try { seen.storage = typeof localStorage.getItem('x'); } catch (e) { seen.storage = e.name; }
  var img = new Image(); img.src = base + '/image.png'; document.body.appendChild(img);
  var script = document.createElement('script'); script.src = base + '/script.js'; document.head.appendChild(script);
  var frame = document.createElement('iframe'); frame.src = base + '/frame.html'; document.body.appendChild(frame);
  try { new WebSocket(base.replace('http', 'ws') + '/socket'); } catch (e) {}
  var channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quorvane;
  var forged = channel
    ? channel.postMessage(JSON.stringify({ cmd: 'set_keep_awake_cmd', args: { enabled: true } })).then(String, String)
    : Promise.resolve('no channel');
  forged.then(function (answer) {
    seen.forged = answer;
    return fetch(base + '/fetch').then(function () { return 'reached'; }, function () { return 'refused'; });
  }).then(function (outcome) { seen.fetch = outcome; report(); });
</script>`;

  test('an artifact runs its script under its own policy, with no network and no bridge', async () => {
    const home = freshHome();
    const network = await recordingListener();
    const reply = ['Here it is:', '', '```html', artifact(network.base), '```'].join('\n');
    seedStore(home.path, [
      { cmd: 'upsert_chat_thread_cmd', args: { id: 'session-art', title: 'Artifact check', createdAt: '09:00:00 AM' } },
      { cmd: 'save_chat_message_cmd', args: { threadId: 'session-art', role: 'user', content: 'build a page' } },
      { cmd: 'save_chat_message_cmd', args: { threadId: 'session-art', role: 'assistant', content: reply } },
    ]);
    const app = await DrivenApp.start(home.path);
    try {
      // Open the stored thread and its artifact in the side preview, as a user would.
      await eventually(() => app.execute(`
        const toggle = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'History');
        if (!document.querySelector('aside[aria-label="Chat history"]')) toggle?.click();
        const row = [...document.querySelectorAll('.history-row')].find((r) => r.textContent.includes('Artifact check'));
        row?.click();
        const preview = [...document.querySelectorAll('button')].find((b) => b.textContent === 'Preview Artifact #1 (HTML)');
        preview?.click();
        return !!document.querySelector('.side-preview-body iframe');`), 'the artifact in the side preview');
      // The artifact document (the side preview's frame) shows the artifact in a frame of its own.
      const intoFrame = async (css) => app.switchToFrame({ 'element-6066-11e4-a52e-4f735466cecf': await app.findElement(css) });
      const intoHost = async () => {
        await app.switchToFrame(null);
        await intoFrame('.side-preview-body iframe');
      };
      await intoHost();
      await eventually(() => app.execute(`return !!document.querySelector('iframe')`), 'the artifact frame');
      await app.execute(`window.__refused = [];
        document.addEventListener('securitypolicyviolation', (e) => window.__refused.push(e.effectiveDirective));`);
      await intoFrame('iframe');
      const seen = await eventually(async () => {
        const text = await app.execute(`const out = document.getElementById('out'); return out && out.textContent;`);
        const outcome = text && text.startsWith('{') && JSON.parse(text);
        return outcome && outcome.violations.length >= 5 && outcome;
      }, 'the artifact\'s report');
      // Leaving for an outside page (https, which the app page admits in its frames) is refused too.
      await app.execute(`location.href = ${JSON.stringify(network.base.replace('http:', 'https:') + '/navigated')};`);
      await intoHost();
      assert.deepEqual(await eventually(() => app.execute('return window.__refused.length ? window.__refused : null'),
                                        'the refused navigation'), ['frame-src']);
      await app.switchToFrame(null);

      assert.equal(seen.globals, 'undefined/undefined');
      assert.equal(seen.parent, 'SecurityError');
      assert.equal(seen.storage, 'SecurityError');
      assert.equal(seen.fetch, 'refused');
      for (const name of ['connect-src', 'img-src', 'script-src', 'frame-src']) {
        assert.ok(seen.violations.some((v) => v.startsWith(name)), `${name} refused: ${JSON.stringify(seen)}`);
      }
      assert.ok(seen.forged === 'no channel' || /Bridge call refused/.test(seen.forged), seen.forged);
      assert.deepEqual(network.seen, [], 'the loopback stand-in saw nothing');
      assert.deepEqual(await app.invoke('get_keep_awake_cmd'), { value: false });

      // The artifact document's own policy, and the page's, as the shell serves them.
      const policies = await app.executeAsync(`
        const of = async (path) => (await fetch(path)).headers.get('content-security-policy');
        return { artifact: await of('/artifact.html'), page: await of('/index.html'), fallback: await of('/artifact/x') };`);
      const directive = (policy, name) => policy.split('; ').find((d) => d.split(' ')[0] === name);
      const { artifact: artifactPolicy, page: pagePolicy, fallback } = policies.value;
      assert.equal(directive(artifactPolicy, 'default-src'), "default-src 'none'");
      assert.equal(directive(artifactPolicy, 'script-src'), "script-src 'unsafe-inline'");
      assert.equal(directive(artifactPolicy, 'connect-src'), "connect-src 'none'");
      assert.match(directive(pagePolicy, 'script-src'), /^script-src 'self'( 'sha256-[A-Za-z0-9+/=]+')+$/);
      assert.equal(fallback, pagePolicy);
    } finally {
      await app.quit().catch(() => {});
      await network.close();
      home.remove();
    }
  });
});

test('the executable is the one under test', () => {
  assert.ok(APP && APP.endsWith('/quorvane'), APP);
});

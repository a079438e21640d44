// The first window on screens of several sizes, each an X server of its own: it opens at its configured
// 1280 x 850 where that fits, else as large as the work area (the screen less the panels a desktop
// announces), centred, and never below its 960 x 640 minimum.
// Run by CTest inside dbus-run-session + xvfb-run.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { freshHome, launchApp, privateDisplay, shownMainWindow } from './harness.mjs';

describe('the first window', () => {
  const cases = [
    { screen: [1920, 1080], workArea: null, window: { width: 1280, height: 850, x: 320, y: 115 } },
    { screen: [1280, 800], workArea: null, window: { width: 1280, height: 800, x: 0, y: 0 } },
    // A top panel of 32 pixels and a bottom one of 28.
    { screen: [1280, 800], workArea: [0, 32, 1280, 740], window: { width: 1280, height: 740, x: 0, y: 32 } },
    { screen: [1366, 768], workArea: [0, 0, 1366, 728], window: { width: 1280, height: 728, x: 43, y: 0 } },
    { screen: [1024, 600], workArea: null, window: { width: 1024, height: 640, x: 0, y: 0 } },
  ];
  for (const { screen, workArea, window } of cases) {
    const area = workArea ? `, work area ${workArea.join(' ')}` : '';
    test(`on a ${screen.join(' x ')} screen${area}: ${window.width} x ${window.height} at ${window.x},${window.y}`, async () => {
      const display = await privateDisplay(...screen, workArea);
      const home = freshHome();
      const app = launchApp(home.path, [], { DISPLAY: display.display });
      try {
        const main = await shownMainWindow(app.pid, app);
        assert.deepEqual({ width: main.width, height: main.height, x: main.x, y: main.y }, window);
        assert.deepEqual([main.minWidth, main.minHeight], [960, 640]);
      } finally {
        app.stop();
        await app.exited;
        await display.close();
        home.remove();
      }
    });
  }
});

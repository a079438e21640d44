// The header in the real window (WebKitGTK): in every view, at 960 and 1280 px, dark and light, no
// crumb runs under the status texts or another part of the header, and the last crumb names the view
// (or the office tool) shown. The same views and the same measure as the page suite's layout test.
// Run by CTest inside dbus-run-session + xvfb-run.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { headerOverlaps, OFFICE_STRIP, SIDEBAR_VIEWS } from '../../ui/e2e/headerLayout.mjs';
import { DrivenApp, eventually, freshHome } from './harness.mjs';

let home;
let app;

before(async () => {
  home = freshHome();
  app = await DrivenApp.start(home.path);
  await app.execute(`localStorage.setItem('quorvane_eula', 'true'); localStorage.setItem('quorvane_onboarded', 'true');
    localStorage.setItem('quorvane_workspace_mode', 'full');
    window.__reloading = true; location.reload();`);
  await eventually(() => app.execute(`return !window.__reloading && !!document.querySelector('.breadcrumb-header .crumb.last')`), 'the main shell');
});

after(async () => {
  await app?.quit().catch(() => {});
  home?.remove();
});

const SIDEBAR_ITEM = '.workspace-tree-pane [role="button"]';
const OFFICE_TOOL = 'nav[aria-label="Office tools"] button';
const RAIL_BUTTON = '.workspace-rail button';

// Every view in the order a user might walk them, with the crumb each must show.
const VIEWS = [
  ...SIDEBAR_VIEWS.map(([item, crumb]) => [SIDEBAR_ITEM, item, crumb]),
  [SIDEBAR_ITEM, 'RozeVazavi', 'RezuZuzoz'],
  ...OFFICE_STRIP.map(([tool, crumb]) => [OFFICE_TOOL, tool, crumb]),
  [RAIL_BUTTON, 'Settings', 'Settings & User Guide'],
  [RAIL_BUTTON, 'Chats & Daily Brief', 'Active Session'],
];

// Clicks the first element `selector` finds whose label (else its text) is `name`; every closed
// sidebar folder is opened first. False while there is no such element yet.
const clickNamed = (selector, name) =>
  app.execute(`
    for (const folder of document.querySelectorAll('.workspace-tree-pane .tree-folder-header[aria-expanded="false"]')) folder.click();
    const named = [...document.querySelectorAll(arguments[0])].find((el) => (el.getAttribute('aria-label') ?? el.textContent.trim()) === arguments[1]);
    named?.click();
    return !!named;`, selector, name);

async function reach(selector, name, crumb) {
  await eventually(() => clickNamed(selector, name), `"${name}" to click`);
  const shown = () => app.execute(`return document.querySelector('.breadcrumb-header .crumb.last')?.textContent ?? null`);
  await eventually(async () => (await shown()) === crumb, `the crumb "${crumb}" after "${name}"`).catch(async (error) => {
    throw new Error(`${error.message}; ${await app.pageSummary()}`);
  });
}

describe('the header in the real window', () => {
  for (const theme of ['dark', 'light']) {
    for (const width of [960, 1280]) {
      test(`no crumb meets a status text or another part of the header in any view at ${width} px, ${theme}`, async () => {
        const themeShown = () => app.execute(`return document.body.classList.contains('light-theme') ? 'light' : 'dark'`);
        if ((await themeShown()) !== theme) {
          await eventually(() => clickNamed(RAIL_BUTTON, `Switch to ${theme === 'light' ? 'Light' : 'Dark'} Mode`), 'the theme switch');
          await eventually(async () => (await themeShown()) === theme, `the ${theme} theme`);
        }
        await app.call('POST', '/window/rect', { width, height: 800 });
        await eventually(async () => (await app.execute('return innerWidth')) === width, `a window ${width} px wide`);

        const found = [];
        for (const [selector, name, crumb] of VIEWS) {
          await reach(selector, name, crumb);
          for (const pair of await app.read(`return (${headerOverlaps})();`)) found.push([name, ...pair]);
        }
        assert.deepEqual(found, [], `${width} px, ${theme}`);
      });
    }
  }
});

// The office suite in the real window: the spreadsheet popped out into a second application window,
// and a formula applied there under the webview's own policy. Run by CTest inside dbus-run-session + xvfb-run.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { DrivenApp, appWindows, eventually, freshHome } from './harness.mjs';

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

const clickButton = async (css) => app.clickElement(await app.findElement(css));

test('the spreadsheet pops out into its own window and applies a formula there', async () => {
  await app.execute(`localStorage.setItem('quorvane_eula', 'true'); localStorage.setItem('quorvane_onboarded', 'true');
    location.reload();`);
  await eventually(() => app.execute(`return !!document.querySelector('.workspace-tree-pane')`).catch(() => false), 'the main shell');
  await eventually(() => app.execute(`
    const open = [...document.querySelectorAll('.workspace-tree-pane [role="button"]')].find((b) => /RozeVazavi$/.test(b.textContent.trim()));
    open?.click();
    const sheets = [...document.querySelectorAll('nav[aria-label="Office tools"] button')].find((b) => b.textContent === 'Sheets');
    sheets?.click();
    return !!document.querySelector('[aria-label="Spreadsheet grid"]');`), 'the spreadsheet in the suite', 60000);

  const main = (await app.windowHandles())[0];
  await clickButton('button[title="Open active app in a standalone window"]');
  const handles = await eventually(async () => {
    const all = await app.windowHandles();
    return all.length === 2 && all;
  }, 'the pop-out window');
  await eventually(async () => (await appWindows(app.pid)).filter((w) => w.viewable).length === 2, 'two app windows');
  await app.switchToWindow(handles.find((handle) => handle !== main));
  assert.equal(await app.execute('return new URLSearchParams(location.search).get("popout")'), 'spreadsheet');
  await eventually(() => app.execute(`return !!document.querySelector('[aria-label="L10"]')`), 'the grid in the pop-out');
  assert.equal(await app.execute('return document.querySelectorAll(".workspace-sidebar-container").length'), 0);

  await clickButton('[aria-label="L10"]');
  // Enters a formula as the user does; Apply comes only once the field holds all of it, and a failure
  // says what the field or the cell held instead.
  const formulaValue = () => app.execute(`return document.querySelector('input[aria-label="Formula"]').value`);
  const cellValue = () => app.execute(`return document.querySelector('input[aria-label="L10"]').value`);
  const holds = async (read, wanted, what) => {
    let seen;
    await eventually(async () => (seen = await read()) === wanted, what).catch((error) => {
      throw new Error(`${error.message}; it holds ${JSON.stringify(seen)}`);
    });
  };
  const applyFormula = async (text) => {
    await app.type('//input[@aria-label="Formula"]', text);
    await holds(formulaValue, text, `the formula field with ${text}`);
    await clickButton('form button[type="submit"]');
  };
  const cellShows = (value) => holds(cellValue, value, `L10 = ${value}`);

  await applyFormula('=SUM(B2:B5)');
  await cellShows('88.50');
  assert.match(await app.execute(`return document.querySelector('[aria-label="Sheet status"]').textContent`), /✓ Formula: SUM = 88\.50/);

  await applyFormula('=(1+2)*3-1/0');
  await cellShows('#ERROR!');
  await eventually(async () => JSON.parse(await app.execute(`return localStorage.getItem('quorvane_office_sheet_grid')`))[9][11] === '#ERROR!',
                   'the stored grid');
});

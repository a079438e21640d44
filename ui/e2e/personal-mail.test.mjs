// Vavuv Uviz (mail): listing, reading, replying and sending, the alias and the linked accounts. It is a
// page-side simulation: no bridge command, no request, the password never kept.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { startHarness, statusShown } from './harness.mjs';
import { expectStorageFull, failWrites, HOSTILE, readJson, withView } from './personalKit.mjs';

let harness;
before(async () => {
  harness = await startHarness();
});
after(async () => {
  await harness?.close();
});

const MAIL_KEY = 'quorvane_ghost_mail';
const message = (id, subject, extra = {}) => ({
  id,
  sender: `Sender ${id}`,
  recipient: 'node-48f2@vavuv.example.net',
  subject,
  date: 'Today',
  content: `Body of ${subject}`,
  unread: false,
  labels: ['Encrypted'],
  folder: 'inbox',
  ...extra,
});
const subjects = async (page) => (await page.getByRole('region', { name: 'Messages' }).getByRole('button').allTextContents()).map((t) => t.replace(/^●\s*/, ''));
const pane = (page) => page.getByRole('article', { name: 'Reading pane' });

describe('mail', () => {
  it('lists by folder, keeps the selected message in the pane, replies and sends without leaving the page', async () => {
    const storage = {
      [MAIL_KEY]: JSON.stringify([
        message(1, 'RE: Budget', { unread: true }),
        message(2, 'Old invoice', { folder: 'trash', unread: true }),
        message(3, 'Yield report', { folder: 'yield', labels: ['Yield'] }),
      ]),
    };
    await withView(harness, { path: '/?popout=mail', storage }, async (session) => {
      const { page } = session;
      const before = (await session.calls()).length;
      await pane(page).getByRole('heading', { name: 'RE: Budget' }).waitFor();
      await page.getByRole('button', { name: '📥 Inbox (1)' }).waitFor();
      assert.equal((await subjects(page)).length, 3, 'all mail lists the trash too');
      await page.getByRole('button', { name: '📥 Inbox (1)' }).click();
      assert.equal((await subjects(page)).some((s) => s.includes('Old invoice')), false);

      // Selecting, then choosing a folder that hides it, keeps it in the pane; reading marks it read.
      await page.getByRole('button', { name: '📬 All Mail' }).click();
      await page.getByRole('region', { name: 'Messages' }).getByRole('button', { name: /Old invoice/ }).click();
      await pane(page).getByRole('heading', { name: 'Old invoice' }).waitFor();
      await page.getByRole('button', { name: '💰 Yield & Staking' }).click();
      await pane(page).getByRole('heading', { name: 'Old invoice' }).waitFor();
      assert.equal((await readJson(page, MAIL_KEY)).find((m) => m.id === 2).unread, false);

      // Labels filter and toggle; choosing a folder clears the label.
      await page.getByRole('button', { name: '📬 All Mail' }).click();
      await page.getByRole('navigation', { name: 'Folders' }).getByRole('button', { name: /Yield$/ }).click();
      assert.equal((await subjects(page)).length, 1);
      await page.getByRole('button', { name: '📬 All Mail' }).click();
      assert.equal((await subjects(page)).length, 3);

      await page.getByRole('region', { name: 'Messages' }).getByRole('button', { name: /RE: Budget/ }).click();
      await pane(page).getByRole('button', { name: 'Reply' }).click();
      const compose = page.getByRole('dialog', { name: 'New Encrypted Ghost Message' });
      assert.equal(await compose.getByLabel('Subject:').inputValue(), 'Re: Budget');
      assert.equal(await compose.getByLabel('Recipient Ghost Address:').inputValue(), 'Sender 1');
      await compose.getByRole('button', { name: 'Encrypt & Transmit' }).click();
      await pane(page).getByRole('heading', { name: 'Re: Budget' }).waitFor();
      const sent = (await readJson(page, MAIL_KEY))[0];
      assert.deepEqual(
        { ...sent, id: typeof sent.id },
        {
          id: 'number',
          sender: 'node-48f2@vavuv.example.net',
          recipient: 'Sender 1',
          subject: 'Re: Budget',
          date: 'Just now',
          content: 'Encrypted payload transmitted through P2P Kademlia mesh.',
          unread: false,
          labels: ['Encrypted'],
          folder: 'sent',
        },
      );

      // Blank recipient or subject sends nothing.
      await page.getByRole('button', { name: 'New Message' }).click();
      await compose.getByLabel('Recipient Ghost Address:').fill('   ');
      await compose.getByLabel('Subject:').fill('Hello');
      await compose.getByRole('button', { name: 'Encrypt & Transmit' }).click();
      await compose.getByRole('button', { name: 'Cancel' }).click();
      assert.equal((await readJson(page, MAIL_KEY)).length, 4);

      await pane(page).getByRole('button', { name: 'Delete' }).click();
      assert.equal((await readJson(page, MAIL_KEY))[0].folder, 'trash');
      await page.getByRole('button', { name: '📤 Sent' }).click();
      await page.getByText('No encrypted mail matching filter.').waitFor();
      assert.equal((await session.calls()).length, before, 'mail calls no command');
    });
  });

  it('renders outside text as text', async () => {
    const storage = {
      [MAIL_KEY]: JSON.stringify([message(1, HOSTILE, { sender: HOSTILE, recipient: HOSTILE, content: HOSTILE, labels: [HOSTILE], date: HOSTILE })]),
      quorvane_ghost_addr: HOSTILE,
    };
    await withView(harness, { path: '/?popout=mail', storage }, async ({ page }) => {
      await pane(page).getByRole('heading', { name: HOSTILE }).waitFor();
      assert.equal(await page.locator('.dashboard-view img, .dashboard-view script, .dashboard-view b').count(), 0);
      assert.equal(await pane(page).getByLabel('Message body').textContent(), HOSTILE);
      await page.getByText(HOSTILE, { exact: true }).first().waitFor();
    });
  });

  it('falls back to the demo mail and no accounts from stored values of the wrong shape', async () => {
    const storage = { [MAIL_KEY]: '{"messages":[]}', quorvane_mail_accounts_v1: '[{"id":1}]', quorvane_ghost_addr: '' };
    await withView(harness, { path: '/?popout=mail', storage, shell: false }, async ({ page }) => {
      await pane(page).getByRole('heading', { name: '[ALERT] Attempted intrusion blocked on P2P Mesh' }).waitFor();
      assert.equal((await subjects(page)).length, 4);
      await page.getByText('node-48f2@vavuv.example.net', { exact: true }).waitFor();
      assert.equal(await page.getByRole('button', { name: '⟳ Sync Inbox' }).count(), 0);
      await page.getByRole('button', { name: '🛡️ Security Alerts' }).click();
      assert.deepEqual(await subjects(page), ['Sentinel Mesh Monitor10:42 AM[ALERT] Attempted intrusion blocked on P2P Mesh']);
    });
  });

  it('links an account without keeping its password, syncs, filters by it and disconnects', async () => {
    await withView(harness, { path: '/?popout=mail', shell: false }, async (session) => {
      const { page } = session;
      const secret = 'app-pass-0123456789';
      const dialog = page.getByRole('dialog', { name: 'Connect External Email (Unified Inbox)' });
      // A password typed and cancelled is gone when the dialog opens again.
      await page.getByRole('button', { name: '+ Connect Gmail / Yahoo / IMAP' }).click();
      await dialog.getByLabel('App Password (Stored Locally Only)').fill(secret);
      await dialog.getByRole('button', { name: 'Cancel' }).click();
      await page.getByRole('button', { name: '+ Connect Gmail / Yahoo / IMAP' }).click();
      assert.equal(await dialog.getByLabel('App Password (Stored Locally Only)').inputValue(), '');
      assert.equal(await dialog.getByLabel('IMAP Server').inputValue(), 'imap.gmail.com');

      // A blank address links nothing.
      await dialog.getByRole('button', { name: 'Connect Account' }).click();
      assert.equal(await page.evaluate(() => localStorage.getItem('quorvane_mail_accounts_v1')), null);

      await dialog.getByRole('button', { name: 'Outlook' }).click();
      assert.equal(await dialog.getByLabel('IMAP Server').inputValue(), 'outlook.office365.com');
      await dialog.getByRole('button', { name: 'Custom IMAP' }).click();
      assert.equal(await dialog.getByLabel('IMAP Server').inputValue(), 'outlook.office365.com', 'custom keeps the host');
      await dialog.getByLabel('IMAP Server').fill('mail.example.org');
      await dialog.getByLabel('Port').fill('not a port');
      await dialog.getByLabel('Email Address').fill(' me@example.org ');
      await dialog.getByLabel('App Password (Stored Locally Only)').fill(secret);
      await dialog.getByRole('button', { name: 'Connect Account' }).click();
      await page.getByRole('region', { name: 'Messages' }).getByText('[Unified Inbox] Connected IMAP (mail.example.org:993)').waitFor();
      assert.match((await subjects(page))[0], /^IMAP Sync \(me@example\.org\)Just now\[Unified Inbox\] Connected IMAP/);
      const [account] = await readJson(page, 'quorvane_mail_accounts_v1');
      assert.deepEqual({ ...account, id: account.id.replace(/\d+$/, 'N') }, {
        id: 'acc-N',
        provider: 'imap',
        email: 'me@example.org',
        imapHost: 'mail.example.org',
        imapPort: 993,
        lastSynced: 'Just now',
      });
      assert.equal(
        await page.evaluate((s) => Object.keys(localStorage).some((k) => localStorage.getItem(k).includes(s)), secret),
        false,
        'the password is nowhere in storage',
      );
      assert.equal(await page.evaluate((s) => document.documentElement.outerHTML.includes(s), secret), false);

      await page.getByRole('button', { name: '⟳ Sync Inbox' }).click();
      await statusShown(page, /^Synced 1 external account\(s\) at \d\d:\d\d/);

      await page.getByRole('button', { name: 'IMAP: me@example.org' }).click();
      assert.equal((await subjects(page)).length, 1);
      await page.getByRole('button', { name: 'GhostMail P2P' }).click();
      assert.equal((await subjects(page)).length, 4);
      await page.getByRole('button', { name: 'IMAP: me@example.org' }).click();
      await page.getByRole('button', { name: 'Disconnect me@example.org' }).click();
      assert.equal(await page.getByRole('button', { name: /^Unified Inbox/ }).getAttribute('aria-pressed'), 'true');
      assert.equal((await subjects(page)).length, 5, 'its messages stay');
      assert.deepEqual(await readJson(page, 'quorvane_mail_accounts_v1'), []);

      await page.getByRole('button', { name: '⚡ New Alias' }).click();
      const alias = await page.evaluate(() => localStorage.getItem('quorvane_ghost_addr'));
      assert.match(alias, /^ghost-[0-9a-f]{4}@vavuv\.example\.net$/);
      await page.getByText(alias, { exact: true }).waitFor();
    });
  });

  it('says so when mail cannot be stored, and keeps the change on screen', async () => {
    await withView(harness, { path: '/?popout=mail', shell: false }, async ({ page }) => {
      await pane(page).getByRole('heading', { name: '[ALERT] Attempted intrusion blocked on P2P Mesh' }).waitFor();
      await failWrites(page, [MAIL_KEY, 'quorvane_ghost_addr', 'quorvane_mail_accounts_v1']);
      await pane(page).getByRole('button', { name: 'Mark as Read' }).click();
      await expectStorageFull(page);
      await pane(page).getByRole('button', { name: 'Mark as Unread' }).waitFor();
      await page.getByRole('button', { name: '⚡ New Alias' }).click();
      await expectStorageFull(page);
    });
  });
});

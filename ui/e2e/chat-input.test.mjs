// The chat's input row: typing while the stored chats load, files through the attach button and the
// extraction, voice input with Chromium's fake microphone and the local transcription command, and
// voice output.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { deflateSync, strToU8, zlibSync } from 'fflate';
import { callsOf, lastAssistant, savedMessages, send, withChat } from './chatkit.mjs';
import { eventually, startHarness, storedThread } from './harness.mjs';
import { startOllama } from './standins.mjs';

let harness;
let ollama;
before(async () => {
  harness = await startHarness({ args: ['--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream'] });
  ollama = await startOllama();
});
after(async () => {
  await Promise.all([harness?.close(), ollama?.close()]);
});

const ATTACH = 'Attach local files (DOCX, PDF, CSV, TXT, MD, Code, JSON)';

describe('typing while the stored chats load', () => {
  // The user clicks the box as soon as it shows and types; the store answers only then (the stand-in
  // holds the load until the test releases it), and the chat switches from the welcome to the stored
  // conversation under the user's hands.
  const cases = [
    {
      name: 'stored threads',
      held: 'fetch_chat_threads_cmd',
      answers: { fetch_chat_threads_cmd: [storedThread('session-1', 'Budget review', [['user', 'What did we spend?'], ['assistant', 'About forty.']])] },
      shown: 'About forty.',
      threadId: 'session-1',
    },
    {
      name: 'the first chat\'s history',
      held: 'fetch_chat_history',
      answers: { fetch_chat_history: [{ role: 'user', content: 'Earlier question', thread_id: 'default-session' }, { role: 'assistant', content: 'Earlier answer.', thread_id: 'default-session' }] },
      shown: 'Earlier answer.',
      threadId: 'default-session',
    },
  ];
  for (const { name, held, answers, shown, threadId } of cases) {
    it(`${name}: the box keeps what was typed and the focus, and Enter sends it`, async () => {
      ollama.state.script = { pieces: ['Noted.'] };
      await withChat(harness, { endpoints: { ollama: ollama.origin }, bridge: { hold: [held], answers } }, async (session) => {
        const { page } = session;
        const box = page.getByLabel('Chat input');
        await box.click();
        await page.keyboard.type('Hello the');
        await box.evaluate((el) => { el.typedInto = true; });
        await eventually(() => page.evaluate((cmd) => window.__heldBridge(cmd) === 1, held));
        await page.evaluate((cmd) => window.__releaseBridge(cmd), held);
        await page.locator('.message-row.assistant').getByText(shown).waitFor();
        assert.deepEqual(
          await page.evaluate(() => [document.activeElement?.typedInto === true, document.activeElement?.value]),
          [true, 'Hello the'],
          'the same box, focused, with its text',
        );
        await page.keyboard.type('re');
        await page.keyboard.press('Enter');
        await lastAssistant(page).getByText('Noted.').waitFor();
        assert.deepEqual((await savedMessages(session, 2))[0], ['user', 'Hello there', threadId]);
        assert.equal(await box.inputValue(), '');
      });
    });
  }
});

/** A minimal .docx: one deflated document part. */
function docx(text) {
  const xml = strToU8(`<w:document xmlns:w="urn:w"><w:body><w:p><w:r><w:t>${text}</w:t></w:r></w:p></w:body></w:document>`);
  const data = deflateSync(xml);
  const name = strToU8('word/document.xml');
  const header = Buffer.alloc(30);
  header.writeUInt32LE(0x04034b50, 0);
  header.writeUInt16LE(8, 8);
  header.writeUInt32LE(data.length, 18);
  header.writeUInt32LE(xml.length, 22);
  header.writeUInt16LE(name.length, 26);
  return Buffer.concat([header, Buffer.from(name), Buffer.from(data)]);
}

function pdf(text) {
  const stream = zlibSync(strToU8(`BT (${text}) Tj ET`));
  return Buffer.concat([Buffer.from('%PDF-1.4\n1 0 obj\n<< /Filter /FlateDecode >>\nstream\n'), Buffer.from(stream), Buffer.from('\nendstream\n')]);
}

const file = (name, buffer, mimeType = 'application/octet-stream') => ({ name, mimeType, buffer: Buffer.from(buffer) });

describe('attachments', () => {
  it('the attach button opens the chooser; the files are read and sent as fenced blocks', async () => {
    ollama.state.script = { pieces: ['Read them.'] };
    const before = ollama.chats().length;
    await withChat(harness, { endpoints: { ollama: ollama.origin } }, async (session) => {
      const { page } = session;
      const chooser = page.waitForEvent('filechooser');
      await page.getByRole('button', { name: ATTACH }).first().click();
      await (await chooser).setFiles([
        file('notes.txt', 'hello notes', 'text/plain'),
        file('brief.docx', docx('Word text')),
        file('scan.pdf', pdf('PDF text')),
        file('photo.txt', Buffer.from([0x89, 0x50, 0x4e, 0x47, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0xff, 0xfe, 0, 0, 0, 0])),
      ]);
      for (const name of ['notes.txt', 'brief.docx', 'scan.pdf', 'photo.txt']) await page.getByText(`📎 ${name}`).waitFor();
      await page.getByRole('button', { name: 'Remove scan.pdf' }).click();
      await page.getByRole('button', { name: 'Send', exact: true }).click();
      await lastAssistant(page).getByText('Read them.').waitFor();
      assert.equal(await page.locator('.attachment-chip').count(), 0, 'sent attachments are cleared');
      const prompt = ollama.chats()[before].messages[1].content;
      assert.equal(
        prompt,
        [
          'Please review the attached file(s):',
          '',
          '[Attached File: notes.txt]\n```\nhello notes\n```',
          '',
          '[Attached File: brief.docx]\n```\nWord text\n```',
          '',
          '[Attached File: photo.txt]\n```\n[Unsupported binary format: photo.txt. Save as .docx, .txt, .md, or .csv to read text.]\n```',
        ].join('\n'),
      );
      assert.equal((await savedMessages(session, 2))[0][1], prompt);
    });
  });

  it('keeps five attachments, and an attachment skips the arithmetic reflex', async () => {
    ollama.state.script = { pieces: ['Model answer.'] };
    await withChat(harness, { endpoints: { ollama: ollama.origin } }, async (session) => {
      const { page } = session;
      const files = Array.from({ length: 7 }, (_, i) => file(`f${i}.md`, `# file ${i}`, 'text/markdown'));
      await page.getByTestId('chat-file-input').setInputFiles(files);
      await page.getByText('📎 f4.md').waitFor();
      assert.equal(await page.locator('.attachment-chip').count(), 5);
      await send(page, '2+2');
      await lastAssistant(page).getByText('Model answer.').waitFor();
      assert.equal(await page.getByText('System 1 Reflex Engine').count(), 0);
      await send(page, '2+2');
      await lastAssistant(page).getByText('⚡ System 1 Reflex Engine').waitFor();
    });
  });
});

describe('voice', () => {
  it('records the microphone, transcribes it on this machine and sends the text', async () => {
    ollama.state.script = { pieces: ['Heard you.'] };
    const answers = {
      check_local_whisper_cmd: { expectedDir: '~/.quorvane/whisper/', installed: true },
      transcribe_local_audio_cmd: { ok: true, text: ' hello from the microphone ' },
    };
    await withChat(
      harness,
      { endpoints: { ollama: ollama.origin }, bridge: { answers }, contextOptions: { permissions: ['microphone'] } },
      async (session) => {
        const { page } = session;
        await page.getByRole('button', { name: 'Two-Way Voice Mode (Speech-to-Text)' }).first().click();
        await page.getByText('Listening...').first().waitFor();
        await page.getByRole('button', { name: 'Stop Listening' }).first().click();
        const [call] = await eventually(() => callsOf(session, 'transcribe_local_audio_cmd').then((c) => c.length && c));
        const wav = call.args.audioWavBytes;
        assert.deepEqual(wav.slice(0, 4), [0x52, 0x49, 0x46, 0x46]);
        assert.equal(wav.length % 2, 0);
        assert.equal(Buffer.from(wav.slice(24, 28)).readUInt32LE(), 16000);
        await page.locator('.message-row.user').getByText('hello from the microphone').waitFor();
        await lastAssistant(page).getByText('Heard you.').waitFor();
      },
    );
  });

  it('reads replies aloud only while voice output is on, and stores the switch', async () => {
    await withChat(harness, { endpoints: { ollama: ollama.origin } }, async (session) => {
      const { page } = session;
      await page.evaluate(() => {
        window.__spoken = [];
        speechSynthesis.speak = (utterance) => window.__spoken.push(utterance.text);
      });
      await send(page, 'status');
      await lastAssistant(page).getByText('Node Diagnostic Report:').waitFor();
      assert.deepEqual(await page.evaluate(() => window.__spoken), []);
      await page.getByRole('button', { name: 'Voice: Off' }).click();
      assert.equal(await page.evaluate(() => localStorage.getItem('quorvane_voice_enabled')), 'true');
      await send(page, 'help');
      await eventually(() => page.evaluate(() => window.__spoken.length === 1));
      const spoken = await page.evaluate(() => window.__spoken[0]);
      assert.ok(spoken.startsWith('🚀 Quorvane Sovereign Assistant Commands:'), spoken);
      assert.ok(!spoken.includes('**'));
      await page.getByRole('button', { name: 'Voice: On' }).click();
      assert.equal(await page.evaluate(() => localStorage.getItem('quorvane_voice_enabled')), 'false');
    });
  });
});

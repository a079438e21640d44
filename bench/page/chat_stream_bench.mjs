// The chat page under a long streamed reply, in Chromium on the production build: main-thread time
// per streamed piece, long tasks, the delay from a piece's arrival to its first frame on screen,
// and the time to open a 200-message thread. The reference, measured in the same run and the same
// page: a bare loop that reads the same stream and appends each piece to a node's textContent, and
// 200 plain divs built with textContent.
//
// usage (from the repository root, page built): node bench/page/chat_stream_bench.mjs [--pieces 5000] [--interval-ms 1]
import { ACCEPTED, eventually, openPage, startHarness } from '../../ui/e2e/harness.mjs';
import { startOllama } from '../../ui/e2e/standins.mjs';

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at >= 0 ? Number(args[at + 1]) : fallback;
};
const PIECES = option('--pieces', 5000);
const INTERVAL_MS = option('--interval-ms', 1);
const THREAD_MESSAGES = 200;

// Pieces of a few characters, words and Markdown marks as a model writes them.
const WORDS = ['The ', 'quick ', '**brown** ', 'fox ', 'jumps ', 'over ', '`lazy` ', 'dogs', '.\n', '- item ', 'with ', 'numbers 42', '\n\n'];
const pieces = Array.from({ length: PIECES }, (_, i) => WORDS[(i * 7 + (i >> 3)) % WORDS.length]);

function bigThread() {
  const messages = Array.from({ length: THREAD_MESSAGES }, (_, i) => ({
    role: i % 2 ? 'assistant' : 'user',
    content: i % 2 ? `Answer ${i}: **bold** text, \`code\`, a list:\n- one\n- two\n\n| a | b |\n|---|---|\n| 1 | 2 |` : `Question ${i}?`,
    thread_id: 'big',
  }));
  return [
    { id: 'small', title: 'Small thread', created_at: '09:00 AM', messages: [] },
    { id: 'big', title: 'Big thread', created_at: '08:00 AM', messages },
  ];
}

// Arrival of the first streamed bytes, and the first time a piece is in the DOM, seen from inside the page.
const PROBE = () => {
  window.__probe = { firstChunk: 0, firstShown: 0 };
  const read = ReadableStreamDefaultReader.prototype.read;
  ReadableStreamDefaultReader.prototype.read = function (...args) {
    return read.apply(this, args).then((result) => {
      if (!window.__probe.firstChunk && result.value && result.value.length && window.__probe.armed) window.__probe.firstChunk = performance.now();
      return result;
    });
  };
  new MutationObserver(() => {
    if (window.__probe.firstShown || !window.__probe.firstChunk) return;
    const row = document.querySelector('.streaming-row .md-root');
    if (row && row.textContent.length) window.__probe.firstShown = performance.now();
  }).observe(document, { subtree: true, childList: true, characterData: true });
};

async function taskSeconds(cdp) {
  const { metrics } = await cdp.send('Performance.getMetrics');
  return metrics.find((m) => m.name === 'TaskDuration').value;
}

const harness = await startHarness();
const ollama = await startOllama();
try {
  const session = await openPage(harness, {
    storage: ACCEPTED,
    endpoints: { ollama: ollama.origin },
    bridge: { answers: { fetch_chat_threads_cmd: bigThread() } },
  });
  const { page } = session;
  await page.evaluate(PROBE);
  await page.getByLabel('Chat input').waitFor();
  await page.evaluate(() => {
    window.__longTasks = [];
    new PerformanceObserver((list) => window.__longTasks.push(...list.getEntries().map((e) => e.duration))).observe({ type: 'longtask' });
  });
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');

  // --- the chat page reading the stream
  ollama.state.script = { pieces, intervalMs: INTERVAL_MS, evalCount: PIECES };
  await page.getByLabel('Chat input').fill('stream a long answer');
  await page.evaluate(() => (window.__probe.armed = true));
  const before = await taskSeconds(cdp);
  const started = Date.now();
  await page.getByLabel('Chat input').press('Enter');
  await eventually(async () => (await page.locator('.message-row.assistant:not(.streaming-row) .message-meta').count()) > 0, { timeout: 600_000, interval: 100 });
  const pageSeconds = (await taskSeconds(cdp)) - before;
  const wall = (Date.now() - started) / 1000;
  const probe = await page.evaluate(() => window.__probe);
  const longTasks = await page.evaluate(() => window.__longTasks);
  // The page's frame interval here: the mean of ten frames.
  const frame = await page.evaluate(
    () =>
      new Promise((resolve) => {
        const times = [];
        const tick = (t) => {
          times.push(t);
          if (times.length < 11) requestAnimationFrame(tick);
          else resolve((times[10] - times[0]) / 10);
        };
        requestAnimationFrame(tick);
      }),
  );

  // --- the reference: the same stream appended to a node's text, nothing else
  const referenceBefore = await taskSeconds(cdp);
  await page.evaluate(async (origin) => {
    const sink = document.createElement('div');
    document.body.appendChild(sink);
    const response = await fetch(`${origin}/api/chat`, { method: 'POST', body: JSON.stringify({ model: 'qwen3:1.7b' }) });
    const reader = response.body.getReader();
    const decoder = new TextDecoder();
    let buffer = '';
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      buffer += decoder.decode(value, { stream: true });
      const lines = buffer.split('\n');
      buffer = lines.pop();
      for (const line of lines) {
        if (!line) continue;
        const piece = JSON.parse(line).message?.content;
        if (piece) sink.textContent += piece;
      }
    }
    sink.remove();
  }, ollama.origin);
  const referenceSeconds = (await taskSeconds(cdp)) - referenceBefore;

  // --- opening a 200-message thread, from the click to the frame that shows it
  await page.getByRole('button', { name: 'History', exact: true }).click();
  const openMs = await page.evaluate(
    (count) =>
      new Promise((resolve) => {
        const row = [...document.querySelectorAll('.history-row')].find((r) => r.textContent.includes('Big thread'));
        const start = performance.now();
        const observer = new MutationObserver(() => {
          if (document.querySelectorAll('.message-row').length < count) return;
          observer.disconnect();
          requestAnimationFrame(() => resolve(performance.now() - start));
        });
        observer.observe(document.body, { subtree: true, childList: true });
        row.click();
      }),
    THREAD_MESSAGES,
  );
  const referenceOpenMs = await page.evaluate(
    (count) =>
      new Promise((resolve) => {
        const start = performance.now();
        const list = document.createElement('div');
        for (let i = 0; i < count; i++) {
          const item = document.createElement('div');
          item.textContent = `Answer ${i}: bold text, code, a list: one two`;
          list.appendChild(item);
        }
        document.body.appendChild(list);
        requestAnimationFrame(() => {
          resolve(performance.now() - start);
          list.remove();
        });
      }),
    THREAD_MESSAGES,
  );
  await session.close();

  const perPiece = (seconds) => ((seconds * 1000) / PIECES).toFixed(4);
  const firstPieceMs = probe.firstShown - probe.firstChunk;
  console.log(`pieces streamed: ${PIECES}, one every ${INTERVAL_MS} ms; stream wall time ${wall.toFixed(1)} s`);
  console.log(`main-thread time per piece: chat page ${perPiece(pageSeconds)} ms, bare textContent loop ${perPiece(referenceSeconds)} ms (ratio ${(pageSeconds / referenceSeconds).toFixed(2)}); goal <= 0.2 ms`);
  console.log(`long tasks over 50 ms during the stream: ${longTasks.filter((d) => d > 50).length} (longest ${Math.max(0, ...longTasks).toFixed(1)} ms)`);
  console.log(`first piece on screen: ${firstPieceMs.toFixed(1)} ms after its bytes arrived; one frame is ${frame.toFixed(1)} ms`);
  console.log(`200-message thread open to its first frame: ${openMs.toFixed(1)} ms; 200 plain divs: ${referenceOpenMs.toFixed(1)} ms; goal <= 100 ms`);
} finally {
  await ollama.close();
  await harness.close();
}

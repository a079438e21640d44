// @vitest-environment jsdom
// A harvest on the earnings page, end to end inside the page: the wallet panel reads the cluster
// stand-in, settles after its delay, and the dashboard resets the earnings and logs the settlement.
import { act, useState } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { DashboardView } from '../src/views/DashboardView';
import { startRpcStandIn, type RpcStandIn } from './rpcStandIn';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// The wallet panel (with the Solana libraries) loads lazily; loading it first keeps the test's own
// waits about the page, not about module loading on a busy machine.
beforeAll(async () => {
  await import('../src/views/dashboard/WalletVaultPanel');
}, 60_000);

let rpc: RpcStandIn;
let root: Root;
let host: HTMLDivElement;
beforeEach(async () => {
  localStorage.clear();
  rpc = await startRpcStandIn(({ method }) => {
    if (method === 'getSlot') return { result: 500 };
    if (method === 'getBlockHeight') return { result: 480 };
    return { status: 404, text: 'not here' };
  });
  Object.defineProperty(globalThis, '__QUORVANE_ENDPOINT_OVERRIDES__', {
    value: { solana_public_rpc: rpc.url, veltrim_https: rpc.url },
    configurable: true,
  });
  host = document.createElement('div');
  document.body.append(host);
});
afterEach(async () => {
  vi.useRealTimers();
  act(() => root.unmount());
  host.remove();
  await rpc.close();
});

/** Waits (on real time) until the page shows the text. */
async function shown(text: string, timeout = 30_000) {
  const end = Date.now() + timeout;
  while (!host.textContent?.includes(text)) {
    if (Date.now() > end) throw new Error(`"${text}" never appeared`);
    await act(() => new Promise((r) => setTimeout(r, 20)));
  }
}

function Page({ record }: { record: (state: { earned: number; logs: string[] }) => void }) {
  const [earned, setEarned] = useState(12.5);
  const [logs, setLogs] = useState<string[]>(Array.from({ length: 45 }, (_, i) => `old ${i}`));
  record({ earned, logs });
  return <DashboardView initialDashboardMode="rewards" nodeRunning yornEarned={earned} setYornEarned={setEarned} logs={logs} setLogs={setLogs} />;
}

describe('harvest', () => {
  it('settles after 1.8 s: a ledger row after the last slot, the balance, the log line, and the earnings reset', async () => {
    let state = { earned: 0, logs: [] as string[] };
    root = createRoot(host);
    act(() => root.render(<Page record={(s) => (state = s)} />));
    await shown('Slot #500');
    await shown('Harvest & Settle to Vault');

    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    vi.setSystemTime(new Date('2026-05-06T07:08:09Z'));
    const button = [...host.querySelectorAll('button')].find((b) => b.textContent === 'Harvest & Settle to Vault')!;
    act(() => button.click());
    expect(host.textContent).toContain('Broadcasting reward settlement instruction to Anchor Escrow program...');
    expect(host.textContent).toContain('Confirming on Solana...');

    await act(() => vi.advanceTimersByTimeAsync(1799));
    expect(host.textContent).not.toContain('Successfully harvested');
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(host.textContent).toContain('✓ Successfully harvested and settled 12.50 $YORN to Cold Vault on Solana!');
    expect(host.textContent).toContain('14,263.30');
    expect(state.earned).toBe(0);

    const [row, ...rest] = JSON.parse(localStorage.getItem('quorvane_settlement_txs')!);
    expect(rest).toHaveLength(3);
    expect(row).toMatchObject({ type: 'Yield Settlement', amount: 12.5, timestamp: '2026-05-06 07:08 UTC', status: 'Finalized' });
    expect(row.slot).toBeGreaterThanOrEqual(501);
    expect(row.slot).toBeLessThanOrEqual(505);
    expect(row.signature).toMatch(/^[1-9A-HJ-NP-Za-km-z]{88}$/);
    expect(state.logs).toHaveLength(41);
    expect(state.logs.at(-1)).toBe(`[SOLANA ESCROW] Settled 12.500 $YORN to Cold Vault (Tx: ${row.signature.slice(0, 12)}...)`);
    expect(host.querySelectorAll('[data-testid="settlement-row"]')).toHaveLength(4);

    await act(() => vi.advanceTimersByTimeAsync(6000));
    expect(host.textContent).not.toContain('Successfully harvested');
  }, 60_000);
});

import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { INTERNAL_BRIDGE_GLOBAL } from '../src/shell';
import { cashOutFigures, kadoOffRampUrl, jupiterSwapUrl, quoteText, startAmountText } from '../src/views/dashboard/cashout';
import { cloudKeysActive } from '../src/views/dashboard/cloudKeys';
import {
  addContribution,
  checkContributions,
  filterMissions,
  findMission,
  readActiveMissionId,
  type CategoryChip,
} from '../src/views/dashboard/missions';
import { CACHED_POCD_STATS, earningsBreakdown, mergeCentralStats, shortPeerId, uptimeText, withLogLine } from '../src/views/dashboard/nodeStats';
import { checkEarningDefaults, DASHBOARD_KEYS } from '../src/views/dashboard/settings';
import {
  CSV_HEADER,
  FALLBACK_SLOT,
  SEED_SETTLEMENTS,
  SIGNATURE_ALPHABET,
  checkSettlements,
  csvFileName,
  explorerTxLinks,
  harvestRecord,
  settlementsCsv,
  shortSignature,
} from '../src/views/dashboard/settlements';
import { connectBrowserWallet } from '../src/views/dashboard/walletProviders';
import { installStorage, type MemoryStorage } from './fakeStorage';

let storage: MemoryStorage;
beforeEach(() => {
  storage = installStorage();
});
afterEach(() => {
  delete (globalThis as Record<string, unknown>)[INTERNAL_BRIDGE_GLOBAL];
});

/** A random source that answers the given values in turn, then repeats the last. */
const sequence = (...values: number[]) => {
  let i = 0;
  return () => values[Math.min(i++, values.length - 1)];
};

describe('node figures', () => {
  it.each([
    ['12D3KooWQuorvaneSovereignNodeAbcdefghijklmnopqrstuvw', '12D3KooWQuorvane...nopqrstuvw'],
    ['a'.repeat(28), 'a'.repeat(28)],
    ['a'.repeat(16) + 'b'.repeat(3) + 'c'.repeat(10), `${'a'.repeat(16)}...${'c'.repeat(10)}`],
  ])('peer id %s', (id, shown) => {
    expect(shortPeerId(id)).toBe(shown);
  });

  it('uptime and log trimming', () => {
    expect([uptimeText(142), uptimeText(59), uptimeText(0)]).toEqual(['2h 22m', '0h 59m', '0h 0m']);
    const lines = Array.from({ length: 60 }, (_, i) => `line ${i}`);
    const next = withLogLine(lines, 'new');
    expect(next).toHaveLength(41);
    expect(next[0]).toBe('line 20');
    expect(next.at(-1)).toBe('new');
  });

  const previous = { ...CACHED_POCD_STATS, verifiedRecords: 5, quarantinedCount: 1 };
  it.each<[string, unknown, unknown, Partial<typeof CACHED_POCD_STATS>]>([
    ['no answer at all keeps the cached figures', undefined, undefined, previous],
    ['only verified_records and rejected_samples, the manifest failing', { verified_records: 12, rejected_samples: 3 }, undefined, {
      verifiedRecords: 12,
      quarantinedCount: 3,
      weeklyVersion: 'v1.0.0',
      baseModel: 'Apache-2.0 Open Weights',
      status: 'live',
    }],
    ['accepted and quarantined counts come first', { accepted_samples: '40', verified_records: 12, quarantined_samples: 2, rejected_samples: 9 }, null, {
      verifiedRecords: 40,
      quarantinedCount: 2,
      status: 'live',
    }],
    ['fields of the wrong type are passed over', { accepted_samples: { n: 1 }, verified_records: 'many', quarantined_samples: [] }, { version: {}, release_version: 7, license: 'MIT', base_license: 42 }, {
      verifiedRecords: 5,
      quarantinedCount: 1,
      weeklyVersion: '7',
      baseModel: 'MIT',
      status: 'live',
    }],
    ['bodies that are not objects count as no answer', [1, 2], 'v9', previous],
    ['only the manifest', undefined, { version: 'v2.1.0', base_license: 'Apache-2.0' }, { verifiedRecords: 5, weeklyVersion: 'v2.1.0', baseModel: 'Apache-2.0', status: 'live' }],
  ])('statistics: %s', (_name, stats, manifest, expected) => {
    expect(mergeCentralStats(previous, stats, manifest)).toMatchObject(expected);
  });

  it('earnings breakdown with nothing earned and the node off', () => {
    const rows = earningsBreakdown(0, { nodeRunning: false, pocdOptIn: true, missionTitle: 'M', stats: CACHED_POCD_STATS, uptimeMinutes: 61 });
    expect(rows.map((r) => [r.label, r.amount.toFixed(3), r.detail, r.active])).toEqual([
      ['Inference & Task Serving', '0.000', 'Node Paused', false],
      ['PoCD Blind Verification', '0.000', 'Opt-In Blind Canary ON', true],
      ['Model LoRA & Ecosystem', '0.000', 'Weekly v1.0.0 (Apache-2.0 Open Weights)', false],
      ['Warm Standby & Governance', '0.000', '1h 1m uptime', false],
    ]);
    const on = earningsBreakdown(10, { nodeRunning: true, pocdOptIn: false, missionTitle: 'Fusion', stats: CACHED_POCD_STATS, uptimeMinutes: 0 });
    expect(on.map((r) => [r.amount, r.detail])).toEqual([
      [5.5, 'Fusion'],
      [2, 'Opt-In Paused (Private Only)'],
      [1.5, 'Weekly v1.0.0 (Apache-2.0 Open Weights)'],
      [1, '0h 0m uptime'],
    ]);
  });
});

describe('earning defaults', () => {
  it.each<[string, unknown, unknown]>([
    ['absent or unparsable', undefined, { storageGb: 10, relayEnabled: true, relayCapGbPerDay: 5 }],
    ['an array', [25, false, 9], { storageGb: 10, relayEnabled: true, relayCapGbPerDay: 5 }],
    ['a whole record', { storageGb: 50, relayEnabled: false, relayCapGbPerDay: 2 }, { storageGb: 50, relayEnabled: false, relayCapGbPerDay: 2 }],
    ['each field by itself', { storageGb: '25', relayEnabled: 'no', relayCapGbPerDay: null }, { storageGb: 10, relayEnabled: true, relayCapGbPerDay: 5 }],
    ['relay off only when stored false', { storageGb: 0, relayEnabled: 0 }, { storageGb: 0, relayEnabled: true, relayCapGbPerDay: 5 }],
    ['infinities are not numbers', { storageGb: Infinity, relayCapGbPerDay: NaN }, { storageGb: 10, relayEnabled: true, relayCapGbPerDay: 5 }],
  ])('%s', (_name, stored, expected) => {
    expect(checkEarningDefaults(stored)).toEqual(expected);
  });
});

describe('missions', () => {
  it.each<[string, CategoryChip, string[]]>([
    ['fusion', 'Climate & Energy', ['Project Fusion-X']],
    ['SOLANA', 'all', ['Project Aegis']],
    ['', 'Life Sciences', ['Project Synapse', 'Project Crispr-Safe']],
    ['broadband', 'Life Sciences', []],
    ['', 'all', ['Project Hyperion-Q4', 'Project Synapse', 'Project Terra-Nova', 'Project Mesh-Speed', 'Project Aegis', 'Project Orbit', 'Project Crispr-Safe', 'Project Fusion-X']],
  ])('search %j in %s', (search, chip, codenames) => {
    expect(filterMissions(search, chip).map((m) => m.codename)).toEqual(codenames);
  });

  it.each([
    [null, 'mesh-opt'],
    ['bio-shield', 'mesh-opt'],
    ['fusion-x', 'fusion-x'],
    ['retired-project', 'retired-project'],
  ])('stored active mission %s reads as %s', (stored, id) => {
    if (stored !== null) storage.setItem(DASHBOARD_KEYS.activeMission, stored);
    expect(readActiveMissionId()).toBe(id);
    expect(storage.getItem(DASHBOARD_KEYS.activeMission)).toBe(stored);
  });

  it('an unknown id shows the first mission', () => {
    expect(findMission('retired-project').id).toBe('mesh-opt');
    expect(findMission('synapse').codename).toBe('Project Synapse');
  });

  it.each<[string, unknown, Record<string, number>]>([
    ['unparsable or absent', undefined, { 'mesh-opt': 4210, 'mesh-speed': 1580 }],
    ['an array', [1, 2], { 'mesh-opt': 4210, 'mesh-speed': 1580 }],
    ['counts as text are coerced, the rest dropped', { 'mesh-opt': '12', synapse: 3, bad: 'many', worse: null, inf: 'Infinity' }, { 'mesh-opt': 12, synapse: 3 }],
  ])('contributions: %s', (_name, stored, expected) => {
    expect(checkContributions(stored)).toEqual(expected);
  });

  it('a timer step adds 1 to 3', () => {
    expect(addContribution({ a: 1 }, 'a', () => 0)).toEqual({ a: 2 });
    expect(addContribution({ a: 1 }, 'a', () => 0.999)).toEqual({ a: 4 });
    expect(addContribution({}, 'new', () => 0.5)).toEqual({ new: 2 });
  });
});

describe('cash-out', () => {
  it.each<[string, { amount: number; fee: number; net: number; computeUnits: number }]>([
    ['25', { amount: 25, fee: 0.5, net: 24.5, computeUnits: 25000 }],
    ['', { amount: 0, fee: 0, net: 0, computeUnits: 0 }],
    ['   ', { amount: 0, fee: 0, net: 0, computeUnits: 0 }],
    ['abc', { amount: 0, fee: 0, net: 0, computeUnits: 0 }],
    ['-40', { amount: 0, fee: 0, net: 0, computeUnits: 0 }],
    ['Infinity', { amount: 0, fee: 0, net: 0, computeUnits: 0 }],
    ['10.12345', { amount: 10.12345, fee: 0.2025, net: 9.921, computeUnits: 10123 }],
  ])('amount %j', (text, expected) => {
    expect(cashOutFigures(text)).toEqual(expected);
  });

  it('quotes, first amounts and links', () => {
    expect(quoteText(24.5, 'USDC')).toBe('~0.0101 USDC (pre-launch estimate)');
    expect(quoteText(24.5, 'SOL')).toBe('~0.000061 SOL (pre-launch estimate)');
    expect([startAmountText(14250.8), startAmountText(10), startAmountText(9.99)]).toEqual(['14250', '10', '25']);
    expect(jupiterSwapUrl()).toBe('https://jup.ag/swap/SOL-EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v');
    expect(kadoOffRampUrl()).toBe('https://app.kado.money/?network=SOLANA&asset=USDC&product=SELL');
    expect(kadoOffRampUrl('a&b=c d')).toBe('https://app.kado.money/?network=SOLANA&asset=USDC&product=SELL&onToAddress=a%26b%3Dc%20d');
  });
});

describe('settlement ledger', () => {
  it('CSV: header, quoted text fields with inner quotes doubled, bare numbers, no final newline', () => {
    const rows = [
      { signature: 'sig1', slot: 5, type: 'Yield Settlement', amount: 1.5, timestamp: '2026-01-02 03:04 UTC', status: 'Finalized' },
      { signature: 'a"b,c', slot: 6, type: 'Type "x"\nline', amount: 0, timestamp: 't', status: '=cmd' },
    ];
    expect(settlementsCsv(rows)).toBe(
      [CSV_HEADER, '"sig1",5,"Yield Settlement",1.5,"2026-01-02 03:04 UTC","Finalized"', '"a""b,c",6,"Type ""x""\nline",0,"t","=cmd"'].join('\n'),
    );
    expect(settlementsCsv([])).toBe(CSV_HEADER);
    expect(csvFileName(new Date('2026-03-04T23:59:59Z'))).toBe('quorvane-settlements-2026-03-04.csv');
  });

  it.each<[string, unknown, number]>([
    ['unparsable or absent', undefined, 3],
    ['an object', { rows: [] }, 3],
    ['an empty list', [], 0],
    ['rows of the wrong shape are dropped one by one', [SEED_SETTLEMENTS[0], { ...SEED_SETTLEMENTS[1], slot: '9' }, null, { signature: 'x' }, SEED_SETTLEMENTS[2]], 2],
  ])('stored ledger: %s', (_name, stored, count) => {
    const rows = checkSettlements(stored);
    expect(rows).toHaveLength(count);
    if (stored === undefined) {
      expect(rows.map((r) => r.slot)).toEqual([284910245, 284894102, 284841920]);
      expect(rows.every((r) => r.signature.length === 64 && [...r.signature].every((c) => SIGNATURE_ALPHABET.includes(c)))).toBe(true);
    }
  });

  it('a harvest row: 88 signature characters from the alphabet, the slot after the last one, UTC minutes', () => {
    const now = new Date('2026-05-06T07:08:09.123Z');
    const row = harvestRecord(12.5, 1000, now, sequence(0.999));
    expect(row.signature).toHaveLength(88);
    expect([...row.signature].every((c) => SIGNATURE_ALPHABET.includes(c))).toBe(true);
    expect(row).toMatchObject({ slot: 1005, type: 'Yield Settlement', amount: 12.5, timestamp: '2026-05-06 07:08 UTC', status: 'Finalized' });
    expect(harvestRecord(1, 1000, now, () => 0).slot).toBe(1001);
    expect(harvestRecord(1, null, now, () => 0).slot).toBe(FALLBACK_SLOT);
  });

  it('explorer links and short signatures', () => {
    expect(explorerTxLinks('solana_explorer', 'mainnet-beta')('ab/c?d')).toBe('https://explorer.solana.com/tx/ab%2Fc%3Fd?cluster=mainnet-beta');
    expect(explorerTxLinks('solscan', 'devnet')('sig')).toBe('https://solscan.io/tx/sig?cluster=devnet');
    expect(shortSignature('0123456789abcdefghijklmnopqrstuvwxyz')).toBe('0123456789...stuvwxyz');
  });
});

describe('browser wallets', () => {
  const KEY = '8jVkdjCMnwLZGVxc5nSyFFR5iYseErnXKcHuGHhvfT2S';
  const key = { toString: () => KEY };
  it.each<[string, 'phantom' | 'solflare', unknown, unknown]>([
    ['no wallet', 'phantom', {}, { error: 'Phantom wallet not found in this window; nothing was connected.' }],
    ['a provider that is not Phantom', 'phantom', { phantom: { solana: { connect: async () => ({ publicKey: key }) } } }, { error: 'Phantom wallet not found in this window; nothing was connected.' }],
    ['Phantom connects', 'phantom', { phantom: { solana: { isPhantom: true, connect: async () => ({ publicKey: key }) } } }, { address: KEY }],
    ['the older global', 'phantom', { solana: { isPhantom: true, connect: async () => ({ publicKey: key }) } }, { address: KEY }],
    ['Phantom refuses', 'phantom', { phantom: { solana: { isPhantom: true, connect: async () => Promise.reject(new Error('User rejected the request.')) } } }, { error: 'Phantom refused the connection; nothing was connected.' }],
    ['a key that is no address', 'phantom', { phantom: { solana: { isPhantom: true, connect: async () => ({ publicKey: { toString: () => 'nope' } }) } } }, { error: 'Phantom refused the connection; nothing was connected.' }],
    ['Solflare sets its key on the provider', 'solflare', { solflare: { isSolflare: true, publicKey: key, connect: async () => true } }, { address: KEY }],
    ['no Solflare', 'solflare', { phantom: { solana: { isPhantom: true, connect: async () => ({ publicKey: key }) } } }, { error: 'Solflare wallet not found in this window; nothing was connected.' }],
  ])('%s', async (_name, kind, scope, expected) => {
    expect(await connectBrowserWallet(kind, scope)).toEqual(expected);
  });
});

describe('cloud keys for the AI Execution tile', () => {
  const store = (providers: object[]) => storage.setItem('quorvane_byo_cloud_keys', JSON.stringify(providers));
  const withSecrets = (list: () => Promise<string[]>) => {
    (globalThis as Record<string, unknown>)[INTERNAL_BRIDGE_GLOBAL] = {
      secrets: { get: async () => null, set: async () => undefined, delete: async () => undefined, list },
    };
  };
  const provider = (id: string, enabled: boolean, apiKey?: string) => ({ provider: id, label: id, defaultModel: 'm', enabled, ...(apiKey === undefined ? {} : { apiKey }) });

  it.each<[string, object[], string[] | 'fails', boolean]>([
    ['nothing stored', [], ['openai'], false],
    ['an enabled provider with a stored key', [provider('openai', true), provider('groq', false)], ['openai'], true],
    ['an enabled provider without a key', [provider('openai', true)], ['groq'], false],
    ['a key only for a disabled provider', [provider('groq', false)], ['groq'], false],
    ['a key an older build left in the list', [provider('openai', true, 'sk-old')], [], true],
    ['the store does not answer', [provider('openai', true)], 'fails', false],
  ])('%s', async (_name, providers, keys, expected) => {
    if (providers.length) store(providers);
    withSecrets(() => (keys === 'fails' ? Promise.reject(new Error('locked')) : Promise.resolve(keys)));
    expect(await cloudKeysActive()).toBe(expected);
  });
});

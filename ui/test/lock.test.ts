import { describe, expect, it } from 'vitest';
import {
  afterFailure,
  checkLockPassword,
  createLockRecord,
  isLockRecord,
  parseBackoff,
  secondsToWait,
  sha256Hex,
  waitAfterFailures,
} from '../src/lock/lockHash';

const FAST = 1000; // iterations for tests; stored records carry their own count

describe('sha256Hex', () => {
  it.each([
    ['', 'e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855'],
    ['abc', 'ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad'],
  ])('of %j', async (text, hex) => {
    expect(await sha256Hex(text)).toBe(hex);
    expect(hex).toMatch(/^[0-9a-f]{64}$/);
  });
});

describe('lock records', () => {
  it('a salted record checks the password as typed, blanks included', async () => {
    const record = await createLockRecord(' secret', FAST);
    expect(record).toMatch(/^pbkdf2-sha256\$1000\$[0-9a-f]{32}\$[0-9a-f]{64}$/);
    expect(await checkLockPassword(' secret', record)).toEqual({ ok: true });
    expect(await checkLockPassword('secret', record)).toEqual({ ok: false });
  });

  it('two records of one password differ (salted)', async () => {
    expect(await createLockRecord('pw', FAST)).not.toBe(await createLockRecord('pw', FAST));
  });

  it('an unsalted record unlocks and comes back upgraded', async () => {
    const legacy = await sha256Hex('hunter2');
    const wrong = await checkLockPassword('hunter3', legacy);
    expect(wrong).toEqual({ ok: false });
    const right = await checkLockPassword('hunter2', legacy);
    expect(right.ok).toBe(true);
    expect(right.upgraded).toMatch(/^pbkdf2-sha256\$/);
    expect(await checkLockPassword('hunter2', right.upgraded!)).toEqual({ ok: true });
  });

  it.each(['', 'garbage', 'pbkdf2-sha256$0$00$' + '0'.repeat(64), 'ABCDEF'.repeat(11).slice(0, 64)])(
    'a malformed record %j never unlocks',
    async (stored) => {
      expect((await checkLockPassword('', stored)).ok).toBe(false);
    },
  );

  it('recognises both record forms', () => {
    expect(isLockRecord('a'.repeat(64))).toBe(true);
    expect(isLockRecord(`pbkdf2-sha256$1000$${'0'.repeat(32)}$${'f'.repeat(64)}`)).toBe(true);
    expect(isLockRecord('nope')).toBe(false);
  });
});

describe('back-off', () => {
  it.each([
    [1, 0],
    [2, 0],
    [3, 1000],
    [4, 2000],
    [6, 8000],
    [30, 300000],
  ])('after %i failures waits %i ms', (failures, ms) => {
    expect(waitAfterFailures(failures)).toBe(ms);
  });

  it('counts failures and tells the seconds left', () => {
    let state = null;
    for (let i = 0; i < 3; i++) state = afterFailure(state, 10_000);
    expect(state).toEqual({ failures: 3, until: 11_000 });
    expect(secondsToWait(state, 10_001)).toBe(1);
    expect(secondsToWait(state, 11_000)).toBe(0);
    expect(parseBackoff(JSON.stringify(state))).toEqual(state);
    expect(parseBackoff('{"failures":"x"}')).toBeNull();
    expect(parseBackoff('{bad')).toBeNull();
  });
});

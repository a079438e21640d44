import { beforeEach, describe, expect, it, vi } from 'vitest';
import { prefixedKey, SovereignStorage } from '../src/storage/sovereignStorage';
import { installStorage, type MemoryStorage } from './fakeStorage';

let storage: MemoryStorage;
beforeEach(() => {
  storage = installStorage();
  vi.restoreAllMocks();
});

describe('prefixed keys', () => {
  it.each([
    ['apps_order', 'quorvane_apps_order'],
    ['byo_cloud_keys', 'quorvane_byo_cloud_keys'],
    // Keys that already carry the prefix get it twice; stored data depends on it.
    ['quorvane_ai_memory_profile', 'quorvane_quorvane_ai_memory_profile'],
    ['quorvane_team_brain_v1', 'quorvane_quorvane_team_brain_v1'],
  ])('%s is stored as %s', (key, stored) => {
    expect(prefixedKey(key)).toBe(stored);
    expect(SovereignStorage.write(key, ['office'])).toBe(true);
    expect(storage.getItem(stored)).toBe('["office"]');
    expect(storage.getItem(`${stored}_last_saved`)).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    expect(SovereignStorage.read(key, [])).toEqual(['office']);
  });
});

describe('reading', () => {
  it.each([
    ['null', 'fallback'],
    ['0', 0],
    ['false', false],
    ['""', ''],
    ['{"a":1}', { a: 1 }],
  ])('stored %s reads as %j', (raw, expected) => {
    storage.setItem('quorvane_k', raw);
    expect(SovereignStorage.read('k', 'fallback')).toEqual(expected);
  });

  it('answers the fallback for an absent or empty value without a warning', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(SovereignStorage.read('missing', 7)).toBe(7);
    storage.setItem('quorvane_empty', '');
    expect(SovereignStorage.read('empty', 7)).toBe(7);
    expect(warn).not.toHaveBeenCalled();
  });

  it.each(['{bad', 'undefined'])('answers the fallback for %s with one warning', (raw) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    storage.setItem('quorvane_k', raw);
    expect(SovereignStorage.read('k', 'fb')).toBe('fb');
    expect(warn).toHaveBeenCalledTimes(1);
    expect(warn.mock.calls[0][0]).toBe('[SovereignStorage] Failed to read key "k":');
  });
});

describe('writing', () => {
  it('answers false and writes no companion when storage refuses', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    storage.failWrites = true;
    expect(SovereignStorage.write('k', 1)).toBe(false);
    expect(storage.keys()).toEqual([]);
    expect(error.mock.calls[0][0]).toBe('[SovereignStorage] Failed to write key "k":');
  });

  it.each([
    ['undefined', undefined],
    ['a cyclic object', (() => {
      const o: Record<string, unknown> = {};
      o.self = o;
      return o;
    })()],
  ])('refuses %s instead of storing a value that cannot be read back', (_name, value) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(SovereignStorage.write('k', value)).toBe(false);
    expect(storage.getItem('quorvane_k')).toBeNull();
  });
});

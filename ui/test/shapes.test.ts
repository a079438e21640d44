import { afterEach, describe, expect, it } from 'vitest';
import { bool, checked, listOf, mapOf, maybe, num, numLike, oneOf, record, str, withDefault } from '../src/storage/shapes';
import { SovereignStorage } from '../src/storage/sovereignStorage';
import { writeRaw } from '../src/storage/rawKeys';
import { onStorageFull, STORAGE_FULL_TEXT } from '../src/storage/storageFull';
import { installStorage } from './fakeStorage';

const note = record({
  id: str,
  count: withDefault(numLike, 0),
  pinned: maybe(bool),
  kind: oneOf('doc', 'sheet'),
});

describe('shape checks', () => {
  it.each([
    ['a fitting record', { id: 'n1', count: 2, kind: 'doc', extra: 1 }, { id: 'n1', count: 2, kind: 'doc' }],
    ['a count stored as text is repaired', { id: 'n1', count: '7', kind: 'doc' }, { id: 'n1', count: 7, kind: 'doc' }],
    ['a broken count falls back', { id: 'n1', count: 'x', kind: 'doc' }, { id: 'n1', count: 0, kind: 'doc' }],
    ['an optional field present', { id: 'n1', pinned: true, kind: 'sheet' }, { id: 'n1', count: 0, pinned: true, kind: 'sheet' }],
    ['an optional field of the wrong type', { id: 'n1', pinned: 'yes', kind: 'doc' }, undefined],
    ['a required field missing', { count: 1, kind: 'doc' }, undefined],
    ['a value outside the allowed texts', { id: 'n1', kind: 'exe' }, undefined],
    ['an array is not a record', ['n1'], undefined],
    ['null', null, undefined],
  ])('%s', (_label, value, expected) => {
    expect(note(value)).toEqual(expected);
  });

  it('drops the elements of a list that do not fit and keeps the rest in order', () => {
    const stored = [{ id: 'a', kind: 'doc' }, 'garbage', { id: 5, kind: 'doc' }, null, { id: 'b', kind: 'sheet' }];
    expect(listOf(note)(stored)?.map((n) => n.id)).toEqual(['a', 'b']);
    expect(listOf(note)({ length: 2 })).toBeUndefined();
    expect(mapOf(num)({ a: 1, b: 'x', c: Infinity })).toEqual({ a: 1 });
    expect(checked('not a list', listOf(str), ['default'])).toEqual(['default']);
  });

  it('reads prefixed storage through a shape', () => {
    const storage = installStorage();
    storage.setItem('quorvane_notes', JSON.stringify([{ id: 'a', kind: 'doc' }, { id: 1 }]));
    storage.setItem('quorvane_broken', '{not json');
    expect(SovereignStorage.readChecked('notes', listOf(note), [])).toEqual([{ id: 'a', count: 0, kind: 'doc' }]);
    expect(SovereignStorage.readChecked('broken', listOf(note), [])).toEqual([]);
    expect(SovereignStorage.readChecked('missing', listOf(note), [])).toEqual([]);
  });
});

describe('a refused write', () => {
  const globals = globalThis as Record<string, unknown>;
  afterEach(() => {
    delete globals.window;
  });

  it('is reported once per write, for prefixed and raw keys, and says so', () => {
    globals.window = new EventTarget();
    const storage = installStorage();
    storage.failWrites = true;
    const reported: string[] = [];
    const stop = onStorageFull((key) => reported.push(key));
    expect(SovereignStorage.write('notes', [1])).toBe(false);
    expect(writeRaw('quorvane_theme', 'light')).toBe(false);
    // A value without JSON form is a programming error, not a full storage.
    expect(SovereignStorage.write('notes', undefined)).toBe(false);
    stop();
    expect(SovereignStorage.write('notes', [1])).toBe(false);
    expect(reported).toEqual(['quorvane_notes', 'quorvane_theme']);
    expect(STORAGE_FULL_TEXT).toBe('⚠️ Local storage is full — this change was not saved.');
  });
});

// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { DictionaryData } from '../dictionary/types';
import {
  type DictKeys,
  canonicalDictionaryText,
  deletedKeysToSend,
  dictionaryKeys,
  mergeDictionaryThreeWay,
  mergeWithDeletions,
} from './syncMerge';

const terms = (...keys: string[]): DictionaryData => ({
  people: {},
  terms: Object.fromEntries(keys.map((k) => [k, k.toUpperCase()])),
});
const keysOf = (d: DictionaryData): DictKeys => dictionaryKeys(d);

describe('dictionary texts', () => {
  it('sorts pairs by UTF-16 code units, people before terms', () => {
    expect(canonicalDictionaryText({ people: { b: 'B', a: 'A' }, terms: {} })).toBe(
      '{"people":[["a","A"],["b","B"]],"terms":[]}',
    );
    // Code-unit order: "Z" (0x5A) < "a" (0x61) < "é" (0xE9) < "あ" (0x3042) < "😀" (0xD83D).
    const d = { people: {}, terms: { あ: '1', a: '2', '😀': '3', Z: '4', é: '5' } };
    expect(dictionaryKeys(d).terms).toEqual(['Z', 'a', 'é', 'あ', '😀']);
    expect(canonicalDictionaryText(d)).toBe(
      '{"people":[],"terms":[["Z","4"],["a","2"],["é","5"],["あ","1"],["😀","3"]]}',
    );
  });

  it('deletedKeysToSend drops keys still present, lists each once, sorted', () => {
    const records = { people: ['田中', '', 7, '田中'], terms: ['b', 'a', 'kept', 'a'] };
    const d = { people: {}, terms: { kept: 'K' } };
    expect(deletedKeysToSend(records as unknown as DictKeys, d)).toEqual({
      people: ['田中'],
      terms: ['a', 'b'],
    });
    expect(deletedKeysToSend(null, d)).toEqual({ people: [], terms: [] });
  });
});

describe('mergeWithDeletions', () => {
  it('5 keys all pushed last time, 3 lost on the server: suppressed, all kept', () => {
    const local = terms('a', 'b', 'c', 'd', 'e');
    const r = mergeWithDeletions(local, terms('a', 'b'), keysOf(local));
    expect(r.suppressed).toBe(true);
    expect(r.dictionary).toEqual(local);
    expect(r.removed).toEqual({ people: [], terms: [] });
  });

  it('6 keys, 2 lost on the server: the 2 are deleted here', () => {
    const local = terms('a', 'b', 'c', 'd', 'e', 'f');
    const r = mergeWithDeletions(local, terms('a', 'b', 'c', 'd'), keysOf(local));
    expect(r.suppressed).toBe(false);
    expect(r.dictionary).toEqual(terms('a', 'b', 'c', 'd'));
    expect(r.removed.terms).toEqual(['e', 'f']);
  });

  it.each<[string, DictKeys | undefined, boolean]>([
    ['with lastKeys', { people: [], terms: ['a', 'b'] }, true],
    ['without lastKeys', undefined, false],
  ])('an empty server deletes nothing (%s)', (_, lastKeys, suppressed) => {
    const local = terms('a', 'b');
    const r = mergeWithDeletions(local, terms(), lastKeys);
    expect(r.dictionary).toEqual(local);
    expect(r.suppressed).toBe(suppressed);
  });

  it('server values win; keys added here that were never pushed stay', () => {
    const local = { people: { 佐藤: 'さとう' }, terms: { x: 'old', fresh: 'F' } };
    const remote = { people: { 佐藤: 'サトウ' }, terms: { x: 'new', y: 'Y' } };
    const last = { people: ['佐藤'], terms: ['x'] };
    expect(mergeWithDeletions(local, remote, last).dictionary).toEqual({
      people: { 佐藤: 'サトウ' },
      terms: { x: 'new', fresh: 'F', y: 'Y' },
    });
  });
});

describe('mergeDictionaryThreeWay', () => {
  it('a key changed here during the pass keeps its local value and is pushed', () => {
    const before = { people: {}, terms: { a: 'A', b: 'B' } };
    const local = { people: {}, terms: { a: 'A2', b: 'B', c: 'C' } };
    const remote = { people: {}, terms: { a: 'server', b: 'B', d: 'D' } };
    const r = mergeDictionaryThreeWay(local, remote, keysOf(before), before);
    expect(r.dictionary.terms).toEqual({ a: 'A2', b: 'B', c: 'C', d: 'D' });
    expect(r).toMatchObject({ saveLocal: true, pushAfter: true, suppressed: false });
  });

  it('a key deleted here during the pass stays deleted though the server has it', () => {
    const before = terms('a', 'b');
    const local = terms('a');
    const r = mergeDictionaryThreeWay(local, terms('a', 'b'), keysOf(before), before);
    expect(r.dictionary).toEqual(terms('a'));
    expect(r).toMatchObject({ saveLocal: false, pushAfter: true });
  });

  it('before with 3 keys and an empty local dictionary is ignored: the server is taken', () => {
    const before = terms('a', 'b', 'c');
    const r = mergeDictionaryThreeWay(terms(), terms('a', 'b', 'c'), keysOf(before), before);
    expect(r.dictionary).toEqual(terms('a', 'b', 'c'));
    expect(r).toMatchObject({ saveLocal: true, pushAfter: false });
  });

  it('equal dictionaries need neither a save nor a push; mass loss is pushed back', () => {
    const d = terms('a', 'b');
    expect(mergeDictionaryThreeWay(d, d, keysOf(d), d)).toMatchObject({
      saveLocal: false,
      pushAfter: false,
      suppressed: false,
    });
    const five = terms('a', 'b', 'c', 'd', 'e');
    expect(mergeDictionaryThreeWay(five, terms('a', 'b'), keysOf(five), five)).toMatchObject({
      dictionary: five,
      saveLocal: false,
      pushAfter: true,
      suppressed: true,
    });
  });
});

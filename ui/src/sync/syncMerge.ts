// The dictionary's texts for the mirror and the merge of the server's copy into the local one.
// Every key that this computer last pushed and the server no longer holds was deleted on another
// device, unless so many vanish at once that the server's state looks broken.
import type { DictionaryData } from '../dictionary/types';

/** Sorted key lists of the two parts of the dictionary (also the shape of deletion records). */
export interface DictKeys {
  people: string[];
  terms: string[];
}

const PARTS = ['people', 'terms'] as const;
type Part = (typeof PARTS)[number];

/** Compares by UTF-16 code units, the order every device agrees on (not the locale's). */
const byCodeUnits = (a: string, b: string): number => (a < b ? -1 : a > b ? 1 : 0);

// Maps rather than objects inside: a key such as "__proto__" is an ordinary word here.
type Parts = Record<Part, Map<string, string>>;

const asMaps = (d: DictionaryData): Parts => ({
  people: new Map(Object.entries(d.people ?? {})),
  terms: new Map(Object.entries(d.terms ?? {})),
});

const asDictionary = (p: Parts): DictionaryData => ({
  people: Object.fromEntries(p.people),
  terms: Object.fromEntries(p.terms),
});

const keyCount = (d: DictionaryData): number =>
  Object.keys(d.people ?? {}).length + Object.keys(d.terms ?? {}).length;

export const isEmptyDictionary = (d: DictionaryData): boolean => keyCount(d) === 0;

/** The dictionary as compact JSON of its [key, value] pairs sorted by key: what is hashed. */
export function canonicalDictionaryText(d: DictionaryData): string {
  const pairs = (part: Record<string, string>) =>
    Object.entries(part ?? {}).sort(([a], [b]) => byCodeUnits(a, b));
  return JSON.stringify({ people: pairs(d.people), terms: pairs(d.terms) });
}

export function dictionaryKeys(d: DictionaryData): DictKeys {
  return {
    people: Object.keys(d.people ?? {}).sort(byCodeUnits),
    terms: Object.keys(d.terms ?? {}).sort(byCodeUnits),
  };
}

/** The recorded deletions that the dictionary does not hold (again): each once, sorted. */
export function deletedKeysToSend(
  records: Partial<DictKeys> | null | undefined,
  d: DictionaryData,
): DictKeys {
  const pick = (part: Part): string[] => {
    const listed: unknown = records?.[part];
    const present = d[part] ?? {};
    const keys = new Set<string>();
    if (Array.isArray(listed))
      for (const key of listed)
        if (typeof key === 'string' && key !== '' && !Object.hasOwn(present, key)) keys.add(key);
    return [...keys].sort(byCodeUnits);
  };
  return { people: pick('people'), terms: pick('terms') };
}

export const hasKeys = (k: DictKeys): boolean => k.people.length > 0 || k.terms.length > 0;

export interface MergeWithDeletions {
  dictionary: DictionaryData;
  removed: DictKeys;
  suppressed: boolean;
}

/**
 * Local entries overwritten by the server's, and the keys pushed last time that the server no
 * longer holds removed. Removals are held back (suppressed) when they would take at least three
 * keys and half the dictionary, or when the server answers nothing at all for a dictionary
 * that has entries.
 */
export function mergeWithDeletions(
  local: DictionaryData,
  remote: DictionaryData,
  lastKeys: DictKeys | undefined,
): MergeWithDeletions {
  const n = keyCount(local);
  const remoteEmpty = isEmptyDictionary(remote);
  const localMaps = asMaps(local);
  const remoteMaps = asMaps(remote);

  const compute = (applyDeletes: boolean) => {
    const merged = {} as Parts;
    const removed: DictKeys = { people: [], terms: [] };
    for (const part of PARTS) {
      const out = new Map(localMaps[part]);
      for (const [key, value] of remoteMaps[part]) out.set(key, value);
      if (applyDeletes && lastKeys) {
        const listed = new Set(lastKeys[part]);
        for (const key of localMaps[part].keys())
          if (listed.has(key) && !remoteMaps[part].has(key)) {
            out.delete(key);
            removed[part].push(key);
          }
      }
      merged[part] = out;
    }
    return { merged, removed };
  };

  let applyDeletes = lastKeys !== undefined && !(remoteEmpty && n > 0);
  let result = compute(applyDeletes);
  const removedCount = result.removed.people.length + result.removed.terms.length;
  const mass = removedCount >= 3 && n > 0 && removedCount >= n / 2;
  let suppressed = false;
  if (applyDeletes && mass) {
    applyDeletes = false;
    suppressed = true;
    result = compute(false);
  } else if (lastKeys !== undefined && remoteEmpty && n > 0) {
    suppressed = true;
  }
  return { dictionary: asDictionary(result.merged), removed: result.removed, suppressed };
}

/** Same number of keys in each part and the same value for every key. */
export function sameDictionary(a: DictionaryData, b: DictionaryData): boolean {
  const am = asMaps(a);
  const bm = asMaps(b);
  return PARTS.every(
    (part) =>
      am[part].size === bm[part].size &&
      [...am[part]].every(([key, value]) => bm[part].has(key) && bm[part].get(key) === value),
  );
}

export interface ThreeWayMerge {
  dictionary: DictionaryData;
  /** The result differs from the local dictionary: it must be saved. */
  saveLocal: boolean;
  /** The result differs from the server's: it must be pushed. */
  pushAfter: boolean;
  suppressed: boolean;
}

/**
 * `mergeWithDeletions`, then every key that changed on this computer keeps its local state: the
 * user's edit is newer than anything the server said. A key counts as changed here when it differs
 * between `before` (read at the start of the pass) and `local` (read after the server answered),
 * or between `pushed` (what this computer last pushed) and `local`; a key in `deletedHere` (the
 * deletions recorded here and not yet sent) that `local` lacks stays deleted.
 */
export function mergeDictionaryThreeWay(
  local: DictionaryData,
  remote: DictionaryData,
  lastKeys: DictKeys | undefined,
  before: DictionaryData | undefined,
  pushed?: DictionaryData,
  deletedHere?: Partial<DictKeys>,
): ThreeWayMerge {
  // A dictionary that went from several entries to none was most likely not emptied by the user
  // but read badly; it must not be taken as deleting everything.
  const usable = (base: DictionaryData | undefined) =>
    base && !(keyCount(base) >= 3 && isEmptyDictionary(local)) ? base : undefined;
  const bases = [usable(before), usable(pushed)].filter((b) => b !== undefined);
  const merged = mergeWithDeletions(local, remote, lastKeys);
  const out = asMaps(merged.dictionary);
  const localMaps = asMaps(local);
  for (const base of bases) {
    const baseMaps = asMaps(base);
    for (const part of PARTS) {
      const keys = new Set([...baseMaps[part].keys(), ...localMaps[part].keys()]);
      for (const key of keys) {
        const b = baseMaps[part].get(key);
        const l = localMaps[part].get(key);
        if (b === l) continue;
        if (l !== undefined) out[part].set(key, l);
        else out[part].delete(key);
      }
    }
  }
  for (const part of PARTS) {
    const listed: unknown = deletedHere?.[part];
    if (Array.isArray(listed))
      for (const key of listed)
        if (typeof key === 'string' && !localMaps[part].has(key)) out[part].delete(key);
  }
  const dictionary = asDictionary(out);
  return {
    dictionary,
    saveLocal: !sameDictionary(dictionary, local),
    pushAfter: !sameDictionary(dictionary, remote),
    suppressed: merged.suppressed,
  };
}

// The dictionary mirror: pushes the local correction dictionary with the keys deleted on this
// computer. Where the server's copy is primary, the server's dictionary is read first and merged
// with the local one against what this computer last pushed, and the whole result is pushed.
import type { DeletedKeys, DictionaryMaps } from '../backend/client';
import type { DictionaryData } from '../dictionary/types';
import { dictionaryWrite } from '../dictionary/dictionaryWrites';
import { startFocusAwarePoller } from '../kit/pollingKit';
import type { Poller } from './pull';
import {
  type StorageLike,
  accountScopedKey,
  isPlainObject,
  readText,
  removeText,
  writeText,
} from './accountScopedStorage';
import { hashString } from './signatures';
import {
  type DictKeys,
  canonicalDictionaryText,
  deletedKeysToSend,
  dictionaryKeys,
  hasKeys,
  isEmptyDictionary,
  mergeDictionaryThreeWay,
} from './syncMerge';

export const SYNCED_DICT_KEY = 'tesmera_server_synced_dict';
export const SYNCED_DICT_KEYS_KEY = 'tesmera_server_synced_dict_keys';
/** The entries pushed last time: the base that tells an edit made here from one made elsewhere. */
export const SYNCED_DICT_VALUES_KEY = 'tesmera_server_synced_dict_values';
export const DICTIONARY_MIRROR_PERIOD_MS = 300_000;
export const DICTIONARY_SUPPRESSED_TEXT =
  'dictionary sync: 削除の伝播を抑止しました (状態の破綻を検知)';

export interface DictionaryMirrorDeps {
  invoke: <T>(name: string, args?: Record<string, unknown>) => Promise<T>;
  storage: () => StorageLike | undefined;
  syncDictionary: (dictionary: DictionaryMaps, deleted?: DeletedKeys) => Promise<boolean>;
  fetchSyncDictionary: () => Promise<unknown>;
  /** Runs the merge's read and write as one step of the page's dictionary writes. */
  exclusive?: <T>(job: () => Promise<T>) => Promise<T>;
  poller?: Poller;
}

/** The text entries of one part; anything else (or a part that is not an object) is dropped. */
function textEntries(value: unknown, keepEmptyKeys: boolean): Record<string, string> {
  if (!isPlainObject(value)) return {};
  // fromEntries defines every key as its own entry, "__proto__" included.
  return Object.fromEntries(
    Object.entries(value).filter(
      (entry): entry is [string, string] =>
        (keepEmptyKeys || entry[0] !== '') && typeof entry[1] === 'string',
    ),
  );
}

/** The server's dictionary: entries with a non-empty key and a text value. */
function cleanDictionary(value: unknown): DictionaryData {
  const d = isPlainObject(value) ? value : {};
  return { people: textEntries(d.people, false), terms: textEntries(d.terms, false) };
}

// The local file's entries are the user's own: only values that are not texts are left out.
function localDictionary(value: unknown): DictionaryData {
  const d = isPlainObject(value) ? value : {};
  return { people: textEntries(d.people, true), terms: textEntries(d.terms, true) };
}

/** The keys pushed last time; none when missing or unreadable. */
export function readSyncedKeys(
  storage: StorageLike | undefined,
  uid: string,
): DictKeys | undefined {
  const text = readText(storage, accountScopedKey(SYNCED_DICT_KEYS_KEY, uid));
  if (text === null) return undefined;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return undefined;
  }
  if (!isPlainObject(value)) return undefined;
  const list = (part: unknown) =>
    Array.isArray(part) ? part.filter((k): k is string => typeof k === 'string') : [];
  return { people: list(value.people), terms: list(value.terms) };
}

/** The entries pushed last time; none when missing or unreadable. */
export function readSyncedValues(
  storage: StorageLike | undefined,
  uid: string,
): DictionaryData | undefined {
  const text = readText(storage, accountScopedKey(SYNCED_DICT_VALUES_KEY, uid));
  if (text === null) return undefined;
  try {
    const value: unknown = JSON.parse(text);
    return isPlainObject(value) ? localDictionary(value) : undefined;
  } catch {
    return undefined;
  }
}

const EMPTY_DICTIONARY: DictionaryData = { people: {}, terms: {} };

export interface DictionaryMirrorContext {
  uid: string;
  syncPrimary: boolean;
}

/**
 * Starts the mirror for one account: a pass at once, then every five minutes while the window
 * is in use. Answers the function that stops it; a pass under way then ends at its next step.
 */
export function startDictionaryMirror(
  deps: DictionaryMirrorDeps,
  context: DictionaryMirrorContext,
): () => void {
  const { uid, syncPrimary } = context;
  let stopped = false;
  let passing = false;
  const storage = () => deps.storage();
  const exclusive = deps.exclusive ?? dictionaryWrite;
  const hashKey = accountScopedKey(SYNCED_DICT_KEY, uid);
  const keysKey = accountScopedKey(SYNCED_DICT_KEYS_KEY, uid);
  const valuesKey = accountScopedKey(SYNCED_DICT_VALUES_KEY, uid);
  // Keys written before the mirror was per account may belong to anyone: start afresh.
  removeText(storage(), SYNCED_DICT_KEY);
  removeText(storage(), SYNCED_DICT_KEYS_KEY);

  const load = async () => localDictionary(await deps.invoke<unknown>('load_dictionary'));
  const loadRecords = () => deps.invoke<Partial<DictKeys>>('load_dictionary_deletions', { uid });
  const remember = (d: DictionaryData) => {
    writeText(storage(), hashKey, hashString(canonicalDictionaryText(d)));
    writeText(storage(), keysKey, JSON.stringify(dictionaryKeys(d)));
    writeText(storage(), valuesKey, JSON.stringify(d));
  };
  const clearSent = (sent: DictKeys) =>
    deps.invoke('clear_dictionary_deletions', { uid, people: sent.people, terms: sent.terms });

  /** False when the push failed or the mirror was stopped meanwhile. */
  const push = async (d: DictionaryData, records: Partial<DictKeys>): Promise<boolean> => {
    const deleted = deletedKeysToSend(records, d);
    const ok = await deps.syncDictionary(d, deleted);
    if (stopped || !ok) return false;
    remember(d);
    if (hasKeys(deleted)) await clearSent(deleted);
    return !stopped;
  };

  const pass = async () => {
    // 1.
    const first = await load();
    if (stopped) return;
    const lastKeys = readSyncedKeys(storage(), uid);
    const hash = hashString(canonicalDictionaryText(first));
    const storedHash = readText(storage(), hashKey);
    let records = await loadRecords();
    if (stopped) return;
    // 2. An empty dictionary that was never pushed has nothing to say to the server.
    if (!syncPrimary) {
      if (storedHash !== hash && !(isEmptyDictionary(first) && lastKeys === undefined))
        await push(first, records);
      return;
    }
    // 3, 4. Where the server's copy is primary it is read before anything is pushed: the server
    // may replace its copy with what it receives, so pushing this computer's map first would undo
    // every edit made elsewhere since this computer last pushed.
    const answer = await deps.fetchSyncDictionary();
    if (stopped || answer === null || answer === undefined) return;
    const remote = cleanDictionary(answer);
    // 5 to 8, read, merged and written with no other dictionary write of the page in between:
    // a registration or a settings save landing after the read would be written over. The base
    // of the merge is what was pushed last time. Without it (never pushed, or pushed before it
    // was kept) an unchanged dictionary takes the server's values and a changed one keeps all
    // of its own.
    const merged = await exclusive(async () => {
      let local = await load();
      if (stopped) return undefined;
      records = await loadRecords();
      if (stopped) return undefined;
      const pushed =
        readSyncedValues(storage(), uid) ?? (storedHash === hash ? first : EMPTY_DICTIONARY);
      const result = mergeDictionaryThreeWay(local, remote, lastKeys, first, pushed, records);
      // 7.
      if (result.suppressed) console.warn(DICTIONARY_SUPPRESSED_TEXT);
      // 8.
      if (result.saveLocal) {
        local = result.dictionary;
        await deps.invoke('save_dictionary', { dictionary: local });
      }
      return { local, result };
    });
    if (stopped || !merged) return;
    const { local, result } = merged;
    // 9, 10. The whole merged map goes: a partial one could be taken as deleting the rest.
    if (result.pushAfter) {
      await push(result.dictionary, records);
      return;
    }
    remember(local);
    const settled = deletedKeysToSend(records, local);
    if (hasKeys(settled)) await clearSent(settled);
  };

  const task = async () => {
    if (stopped || passing) return;
    passing = true;
    try {
      await pass();
    } catch (error) {
      // 11.
      if (!stopped) console.error('dictionary sync (mirror) error', error);
    } finally {
      passing = false;
    }
  };

  const poller: Poller = deps.poller ?? ((t, interval) => startFocusAwarePoller(t, interval));
  const stopPoller = poller(task, DICTIONARY_MIRROR_PERIOD_MS);
  return () => {
    stopped = true;
    stopPoller();
  };
}

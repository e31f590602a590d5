// Browser storage of the synchronisation mirror: per-account keys and tolerant JSON readers. A
// missing key, text that is not JSON or a value of the wrong type reads as the empty value; a
// write that the storage refuses is dropped.

/** The part of the Web Storage interface the mirror uses. */
export interface StorageLike {
  readonly length: number;
  key(index: number): string | null;
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

/** The page's local storage, or undefined where there is none (or it refuses access). */
export function pageStorage(): StorageLike | undefined {
  try {
    return typeof localStorage === 'undefined' ? undefined : localStorage;
  } catch {
    return undefined;
  }
}

/** `key` + "::" + uid, or the key alone when there is no uid. */
export function accountScopedKey(key: string, uid: string | undefined): string {
  return uid ? `${key}::${uid}` : key;
}

export function readText(storage: StorageLike | undefined, key: string): string | null {
  try {
    return storage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeText(storage: StorageLike | undefined, key: string, value: string): void {
  try {
    storage?.setItem(key, value);
  } catch {
    // A refused write only loses what the next successful one writes again.
  }
}

export function removeText(storage: StorageLike | undefined, key: string): void {
  try {
    storage?.removeItem(key);
  } catch {
    // As above.
  }
}

function parsedJson(text: string | null): unknown {
  if (text === null) return undefined;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}

export function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** A stored JSON object of texts; other values are left out, anything unreadable is empty. */
export function readTextMap(storage: StorageLike | undefined, key: string): Map<string, string> {
  const value = parsedJson(readText(storage, key));
  const map = new Map<string, string>();
  if (!isPlainObject(value)) return map;
  for (const [id, entry] of Object.entries(value))
    if (typeof entry === 'string') map.set(id, entry);
  return map;
}

/** A stored JSON object of numbers, read the same way. */
export function readNumberMap(storage: StorageLike | undefined, key: string): Map<string, number> {
  const value = parsedJson(readText(storage, key));
  const map = new Map<string, number>();
  if (!isPlainObject(value)) return map;
  for (const [id, entry] of Object.entries(value))
    if (typeof entry === 'number' && Number.isFinite(entry)) map.set(id, entry);
  return map;
}

/** Writes a map as one JSON object, in the map's order. */
export function writeMap(
  storage: StorageLike | undefined,
  key: string,
  map: ReadonlyMap<string, string | number>,
): void {
  writeText(storage, key, JSON.stringify(Object.fromEntries(map)));
}

/**
 * Moves an unscoped key to the account's key: when `uid` is set and the unscoped key exists, its
 * value is copied unless the account's key exists already, the unscoped key is removed and the
 * answer is true; otherwise false.
 */
export function migrateLegacyKey(
  storage: StorageLike | undefined,
  key: string,
  uid: string | undefined,
): boolean {
  if (!uid) return false;
  const legacy = readText(storage, key);
  if (legacy === null) return false;
  const scoped = accountScopedKey(key, uid);
  if (readText(storage, scoped) === null) writeText(storage, scoped, legacy);
  removeText(storage, key);
  return true;
}

// Which account owns the records of a data folder that carry no account (made while nobody was
// signed in). Decided once per data folder and never changed afterwards.
import { type StorageLike, isPlainObject, readText, writeText } from './accountScopedStorage';

export const SYNCED_MEETINGS_KEY = 'tesmera_server_synced';
export const SYNC_OWNER_KEY = 'tesmera_sync_owner';

/** Per account, the number of meetings pushed, from every `tesmera_server_synced::` key. */
export function pushedCounts(storage: StorageLike | undefined): [string, number][] {
  const prefix = `${SYNCED_MEETINGS_KEY}::`;
  const counts: [string, number][] = [];
  let keys: string[] = [];
  try {
    if (storage)
      for (let i = 0; i < storage.length; i++) {
        const key = storage.key(i);
        if (key !== null) keys.push(key);
      }
  } catch {
    keys = [];
  }
  for (const key of keys) {
    if (!key.startsWith(prefix)) continue;
    let value: unknown;
    try {
      value = JSON.parse(readText(storage, key) ?? '{}');
    } catch {
      continue;
    }
    if (isPlainObject(value)) counts.push([key.slice(prefix.length), Object.keys(value).length]);
  }
  return counts;
}

/**
 * The owner of the data folder at `dataDir`: the stored one, else the account that pushed the
 * most (the signed-in one when none pushed anything), stored from then on. None without a data
 * folder or a user.
 */
export function syncOwnerFor(
  storage: StorageLike | undefined,
  dataDir: string,
  uid: string | undefined,
  counts: readonly (readonly [string, number])[],
): string | undefined {
  if (!dataDir || !uid) return undefined;
  const key = `${SYNC_OWNER_KEY}::${dataDir}`;
  const stored = readText(storage, key);
  if (stored) return stored;
  let owner = uid;
  let best = 0;
  for (const [account, count] of counts) {
    if (account !== '' && count > best) {
      owner = account;
      best = count;
    }
  }
  writeText(storage, key, owner);
  return owner;
}

/** A record with an account belongs to that account; one without, to the data folder's owner. */
export function belongsToAccount(
  record: { accountUid?: string },
  uid: string | undefined,
  owner: string | undefined,
): boolean {
  if (record.accountUid) return record.accountUid === uid;
  return !!owner && owner === uid;
}

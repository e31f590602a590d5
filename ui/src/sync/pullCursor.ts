// Where the pull continues: the server's time cursor and id cursor, kept in `sync_cursor.json`
// with a copy in the account's browser storage. The first use after the page loads starts a day
// earlier, so that records the server stamped out of order are not missed.
import {
  type StorageLike,
  accountScopedKey,
  isPlainObject,
  readText,
  writeText,
} from './accountScopedStorage';

export const PULL_CURSOR_KEY = 'tesmera_server_pull_cursor';
export const CURSOR_REWIND_MS = 86_400_000;

export interface PullCursor {
  since: string;
  afterId: number;
}

export interface PullCursorDeps {
  invoke: <T>(name: string, args?: Record<string, unknown>) => Promise<T>;
  storage: () => StorageLike | undefined;
}

export interface PullCursorStore {
  read(uid: string): Promise<PullCursor>;
  write(uid: string, cursor: PullCursor): Promise<void>;
}

function parsed(text: unknown): Record<string, unknown> | undefined {
  if (typeof text !== 'string') return undefined;
  try {
    const value: unknown = JSON.parse(text);
    return isPlainObject(value) ? value : undefined;
  } catch {
    return undefined;
  }
}

/** One per page load: the rewind happens once for the life of the store. */
export function createPullCursorStore(deps: PullCursorDeps): PullCursorStore {
  let rewound = false;

  const stored = async (uid: string): Promise<Record<string, unknown> | undefined> => {
    let fileText: unknown;
    try {
      fileText = await deps.invoke<string>('load_sync_cursor');
    } catch {
      fileText = undefined;
    }
    const file = parsed(fileText);
    if (file) {
      // A cursor of another account says nothing about this one's records.
      if (typeof file.uid === 'string' && file.uid !== '' && file.uid !== uid) return undefined;
      if (typeof file.since === 'string' && file.since !== '') return file;
    }
    const copy = parsed(readText(deps.storage(), accountScopedKey(PULL_CURSOR_KEY, uid)));
    return copy && typeof copy.since === 'string' ? copy : undefined;
  };

  return {
    async read(uid) {
      const cursor = await stored(uid);
      if (!cursor) return { since: '', afterId: 0 };
      const since = cursor.since as string;
      if (!rewound) {
        rewound = true;
        const ms = since === '' ? NaN : Date.parse(since);
        return {
          since: Number.isFinite(ms) ? new Date(ms - CURSOR_REWIND_MS).toISOString() : '',
          afterId: 0,
        };
      }
      const afterId = cursor.afterId;
      return {
        since,
        afterId: typeof afterId === 'number' && Number.isFinite(afterId) ? afterId : 0,
      };
    },

    async write(uid, cursor) {
      const content = JSON.stringify({ since: cursor.since, afterId: cursor.afterId, uid });
      try {
        await deps.invoke('save_sync_cursor', { content });
      } catch {
        // The copy in browser storage still holds it.
      }
      writeText(deps.storage(), accountScopedKey(PULL_CURSOR_KEY, uid), content);
    },
  };
}

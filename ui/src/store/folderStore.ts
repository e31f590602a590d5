// Folder operations of the sidebar, the project pickers and the project page. Folders are the
// user's projects; every change saves the whole list.
import { ask } from '../bridge/dialog';
import type { FolderData, MeetingData } from '../types/records';
import type { MeetingStore } from './meetingStore';

export interface FolderStoreOptions {
  /** The signed-in user's uid, stamped on new folders (left out when nobody is signed in). */
  accountUid: () => string | undefined;
  /** Remembers when the user confirmed deleting a folder, for the synchronisation mirror. */
  confirmFolderDeletion: (folderId: string, deletedAt: number) => void;
  /** Clears a selection of the deleted folder. */
  onFolderDeleted?: (folderId: string) => void;
  now?: () => number;
  /** The confirmation dialog; the shell's unless a test answers it. */
  ask?: typeof ask;
}

export interface FolderStore {
  saveFolders(list: FolderData[]): void;
  addFolder(name: string): FolderData;
  findOrCreateFolder(name: string): FolderData | undefined;
  renameFolder(folderId: string, name: string): void;
  moveMeeting(meetingId: string, folderId: string | undefined | null): void;
  deleteFolder(folderId: string): Promise<boolean>;
}

function withoutFolder(meeting: MeetingData): MeetingData {
  const next = { ...meeting };
  delete next.folderId;
  return next;
}

export function makeFolderStore(store: MeetingStore, options: FolderStoreOptions): FolderStore {
  const now = options.now ?? Date.now;
  const folders = () => store.foldersCell.current;
  const stamp = (folder: FolderData): FolderData => {
    const uid = options.accountUid();
    return uid ? { ...folder, accountUid: uid } : folder;
  };

  return {
    saveFolders: store.saveFolders,

    addFolder(name) {
      const folder = stamp({ id: String(now()), name });
      store.saveFolders([...folders(), folder]);
      return folder;
    },

    findOrCreateFolder(name) {
      const wanted = name.trim();
      if (wanted === '') return undefined;
      const key = wanted.toLowerCase();
      const found = folders().find((f) => f.name.toLowerCase() === key);
      if (found) return found;
      const folder = stamp({ id: `folder-${now()}`, name: wanted });
      store.saveFolders([...folders(), folder]);
      return folder;
    },

    renameFolder(folderId, name) {
      store.saveFolders(folders().map((f) => (f.id === folderId ? { ...f, name } : f)));
    },

    moveMeeting(meetingId, folderId) {
      store.changeMeetings((list) =>
        list.map((m) => {
          if (m.id !== meetingId) return m;
          return folderId ? { ...m, folderId } : withoutFolder(m);
        }),
      );
    },

    async deleteFolder(folderId) {
      const folder = folders().find((f) => f.id === folderId);
      const count = store.meetingsCell.current.filter((m) => m.folderId === folderId).length;
      const text =
        count > 0
          ? `議事録 ${count} 件はそのまま残りますが、このプロジェクトへの振り分けは外れます。\n元に戻せません。`
          : '元に戻せません。';
      let yes = false;
      try {
        yes = await (options.ask ?? ask)(text, {
          title: `「${folder?.name || 'プロジェクト'}」を削除しますか？`,
          kind: 'warning',
          okLabel: '削除する',
          cancelLabel: 'やめる',
        });
      } catch (error) {
        console.error('folder delete confirm failed', error);
      }
      if (!yes) return false;
      options.confirmFolderDeletion(folderId, now());
      store.saveFolders(folders().filter((f) => f.id !== folderId));
      store.changeMeetings((list) =>
        list.map((m) => (m.folderId === folderId ? withoutFolder(m) : m)),
      );
      options.onFolderDeleted?.(folderId);
      return true;
    },
  };
}

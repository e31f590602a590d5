// Share links: a read-only link to one meeting's summary or to a whole project. The meeting (or
// folder) is pushed to the server first when it has no link yet, since the server can only link
// what it holds.
import {
  createShareLink,
  getShareLink,
  type ShareLink,
  syncFolders,
  syncMeetings,
} from '../backend/client';
import { fileExistsCommand, toSyncRecord } from '../sync/syncRecordMapper';
import type { FolderData, MeetingData } from '../types/records';

export type { ShareLink } from '../backend/client';

export const SHARE_TEXTS = {
  syncFailed: '同期できませんでした。ネット接続を確認してください。',
  notSynced: 'この議事録はまだサーバーにありません。もう一度お試しください。',
  createFailed: '発行できませんでした。',
  copy: 'コピー',
  copied: 'コピーしました',
  copyFailed: 'コピーできませんでした。リンクを選択してコピーしてください。',
  revoke: 'リンクを無効にする',
  revokeConfirm: 'このリンクを無効にします。開いていた人は読めなくなります。',
  revokeYes: '無効にする',
  revokeNo: 'キャンセル',
  revokeFailed: '無効にできませんでした。',
  meetingExplanation: 'リンクを知っている人が要約を読めます。文字起こしと音声は含まれません。',
  projectExplanation:
    'リンクを知っている人が、このプロジェクトの約束・決定と、各回の要約を読めます。 文字起こしと音声は含まれません。',
  projectLater: (count: number) => `これから追加する会議も、同じリンクに出ます（${count}件）。`,
  share: '共有',
  shared: '共有中',
  close: '閉じる',
  working: '処理中…',
  sharedHint: 'このプロジェクトは共有中です',
  shareHint: 'このプロジェクトを共有する',
} as const;

/** A link to show, or the text of why there is none. */
export type ShareOutcome = { link: ShareLink } | { error: string };

function checked(link: ShareLink): ShareOutcome {
  return typeof link?.token === 'string' && typeof link?.url === 'string'
    ? { link: { token: link.token, url: link.url } }
    : { error: SHARE_TEXTS.createFailed };
}

function createFailure(error: unknown): ShareOutcome {
  const text = error instanceof Error ? error.message : String(error);
  return { error: text.includes('not-synced') ? SHARE_TEXTS.notSynced : SHARE_TEXTS.createFailed };
}

/** The meeting's link: the one the server knows, else one made after pushing the meeting. */
export async function shareMeeting(
  meeting: MeetingData,
  folders: readonly FolderData[],
): Promise<ShareOutcome> {
  const known = await getShareLink(meeting.id);
  if (known) return { link: known };
  let pushed = false;
  try {
    // A transcript that is there but cannot be read now is not pushed as missing: the server's
    // copy would lose it. The share waits for a try that reads it.
    const record = await toSyncRecord(meeting, folders, undefined, Date.now(), fileExistsCommand);
    pushed = await syncMeetings([record]);
  } catch {
    pushed = false;
  }
  if (!pushed) return { error: SHARE_TEXTS.syncFailed };
  try {
    return checked(await createShareLink(meeting.id));
  } catch (error) {
    return createFailure(error);
  }
}

/** The project's link, asked when the share button shows; null when there is none. */
export function findProjectLink(folder: FolderData): Promise<ShareLink | null> {
  return getShareLink(folder.id, 'folder');
}

/** The project's link: the one the server knows, else one made after pushing the folder. */
export async function shareProject(folder: FolderData): Promise<ShareOutcome> {
  const known = await findProjectLink(folder);
  if (known) return { link: known };
  let pushed = false;
  try {
    pushed = await syncFolders([{ client_id: folder.id, name: folder.name }]);
  } catch {
    pushed = false;
  }
  if (!pushed) return { error: SHARE_TEXTS.syncFailed };
  try {
    return checked(await createShareLink(folder.id, 'folder'));
  } catch {
    return { error: SHARE_TEXTS.createFailed };
  }
}

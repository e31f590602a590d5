// Phone recordings the page must not import again: those it gave up on and those whose meeting
// the user deleted. Each list is a JSON array of ids in browser storage, newest last.
import { STORAGE_KEYS, readKey, writeKey } from './storage';

export const LEDGER_LIMIT = 5_000;

export type PhoneLedger = 'gaveUp' | 'deleted';

const KEYS: Record<PhoneLedger, string> = {
  gaveUp: STORAGE_KEYS.phoneGaveUp,
  deleted: STORAGE_KEYS.phoneDeleted,
};

export function readLedger(ledger: PhoneLedger): string[] {
  const raw = readKey(KEYS[ledger]);
  if (raw === null) return [];
  try {
    const parsed: unknown = JSON.parse(raw);
    if (!Array.isArray(parsed)) return [];
    return parsed.filter((id): id is string => typeof id === 'string' && id !== '');
  } catch {
    return [];
  }
}

export function ledgerHas(ledger: PhoneLedger, id: string): boolean {
  return readLedger(ledger).includes(id);
}

/** Moves `id` to the end, keeping only the newest 5,000. */
export function addToLedger(ledger: PhoneLedger, id: string): void {
  if (id === '') return;
  const ids = readLedger(ledger).filter((x) => x !== id);
  ids.push(id);
  writeKey(KEYS[ledger], JSON.stringify(ids.slice(-LEDGER_LIMIT)));
}

export function removeFromLedger(ledger: PhoneLedger, id: string): void {
  const ids = readLedger(ledger);
  if (!ids.includes(id)) return;
  writeKey(KEYS[ledger], JSON.stringify(ids.filter((x) => x !== id)));
}

export const PhoneImportLedger = {
  read: readLedger,
  has: ledgerHas,
  add: addToLedger,
  remove: removeFromLedger,
};

/** What start-up writes into a phone recording that was not transcribed on the phone. */
export const PHONE_AWAITING_USER_TEXT =
  'iPhone では文字起こしされなかった録音です。議事録を作るには「議事録を作る」を押してください (押すと、この録音を外部の AI サービス (米国) に送り、文字起こしと要約を作ります)。';

/** True for a phone recording still waiting for the user to ask for minutes. */
export function isPhoneAwaitingUser(meeting: { status?: string; errorMessage?: string }): boolean {
  return meeting.status === 'error' && meeting.errorMessage === PHONE_AWAITING_USER_TEXT;
}

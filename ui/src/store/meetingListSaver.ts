// Saving the meeting list without sending all of it for every change.
//
// The native side keeps the list it wrote last. Each save compares the new list with the one
// sent before, by identity (the store replaces only the meetings it changes), and sends the
// meetings that changed, the ids that left and, when it moved, the order. A save asked for
// while one is under way waits for it, and all that came meanwhile goes in one call. When the
// two sides may have gone apart (a failed call, nothing sent yet) the whole list is sent.
import { invoke as defaultInvoke } from '../bridge';
import type { MeetingData } from '../types/records';

type Invoke = (command: string, args?: Record<string, unknown>) => Promise<unknown>;

export interface MeetingListChanges {
  changed: MeetingData[];
  removed: string[];
  order?: string[];
}

/** What turns `before` into `after`; undefined when nothing changed. */
export function meetingListChanges(
  before: readonly MeetingData[],
  after: readonly MeetingData[],
): MeetingListChanges | undefined {
  // Most saves edit meetings in place: one pass by position, with nothing built, keeps a heavy
  // user's edit quick on its way to the disk.
  if (before.length === after.length) {
    const changed: MeetingData[] = [];
    let inPlace = true;
    for (let i = 0; i < after.length && inPlace; i++) {
      const m = after[i]!;
      if (m === before[i]) continue;
      inPlace = m.id === before[i]!.id;
      changed.push(m);
    }
    if (inPlace) return changed.length === 0 ? undefined : { changed, removed: [] };
  }
  const beforeById = new Map(before.map((m) => [m.id, m]));
  const afterIds = new Set(after.map((m) => m.id));
  const changed = after.filter((m) => beforeById.get(m.id) !== m);
  const removed = before.filter((m) => !afterIds.has(m.id)).map((m) => m.id);
  // Without an order the native side puts new meetings first and keeps the rest in place.
  const added = changed.filter((m) => !beforeById.has(m.id)).map((m) => m.id);
  const kept = before.filter((m) => afterIds.has(m.id)).map((m) => m.id);
  const implied = [...added, ...kept];
  const sameOrder = implied.length === after.length && implied.every((id, i) => after[i].id === id);
  if (changed.length === 0 && removed.length === 0 && sameOrder) return undefined;
  return sameOrder ? { changed, removed } : { changed, removed, order: after.map((m) => m.id) };
}

export class MeetingListSaver {
  private sent: readonly MeetingData[] | undefined;
  private pending: MeetingData[] | undefined;
  private running: Promise<void> | undefined;

  constructor(private readonly invoke: Invoke = defaultInvoke) {}

  /** The list the native side holds now (as just read from disk). */
  baseline(list: readonly MeetingData[]): void {
    this.sent = list;
  }

  /** Saves `list`; settles once it (or a later list) is written. */
  save(list: MeetingData[]): Promise<void> {
    this.pending = list;
    this.running ??= this.drain();
    return this.running;
  }

  private async drain(): Promise<void> {
    let failure: unknown;
    while (this.pending) {
      const next = this.pending;
      this.pending = undefined;
      try {
        await this.send(next);
        this.sent = next;
        failure = undefined;
      } catch (error) {
        this.sent = undefined;
        failure = error;
      }
    }
    // Cleared in the same step as the last look at `pending`, so no save is left waiting.
    this.running = undefined;
    if (failure !== undefined) throw failure;
  }

  private async send(next: MeetingData[]): Promise<void> {
    if (this.sent) {
      const changes = meetingListChanges(this.sent, next);
      if (!changes) return;
      try {
        await this.invoke('save_meeting_changes', { ...changes });
        return;
      } catch (error) {
        console.error('save_meeting_changes failed; saving the whole list', error);
      }
    }
    await this.invoke('save_meetings', { meetings: next });
  }
}

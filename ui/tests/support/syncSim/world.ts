// The simulated world: two or three computers of two accounts over one fake backend, a seeded
// stream of what their users do, and the invariants that must hold once everything settled.
// `runSimulation(seed)` answers the failures found (none when the run is sound) and the steps
// that led there, so that a failing seed can be replayed and cut down.
import { createFakeBackend, type FakeBackend } from '../../fakes/backend.mjs';
import { localUpdatedAt } from '../../../src/sync/signatures';
import type { MeetingData } from '../../../src/types/records';
import { saveAfterStamp } from '../../../src/views/transcript/transcriptLines';
import { Device, type DiskWatcher } from './device';
import { type Answer, Scheduler, drain } from './scheduler';

export const ACCOUNTS = ['alice', 'bob'] as const;

/** One edit made by a user, with the stamp its meeting carried after it. */
interface Edit {
  seq: number;
  device: Device;
  account: string;
  meetingId: string;
  field: 'title' | 'notes' | 'summaryMarkdown' | 'folderId' | 'transcript';
  value: string;
  /** A transcript edit: the text it changed (an edit made on it goes on from it). */
  base?: string;
  stamp: number;
  reachedDisk: boolean;
  seenOnServer: boolean;
}

interface Rename {
  seq: number;
  device: Device;
  account: string;
  folderId: string;
  value: string;
  reachedDisk: boolean;
  /** When the server first held this name (its count of changes then). */
  serverAt?: number;
}

export interface SimOptions {
  steps?: number;
  devices?: number;
  /** Leave out the steps at these indexes (for cutting a failing run down). */
  skip?: ReadonlySet<number>;
  /** Only these user actions (all unless given). */
  actions?: readonly string[];
  /** Clock skews of the computers in seconds (seeded unless given). */
  skews?: readonly number[];
  /** No failed or lost requests. */
  noFaults?: boolean;
}

export interface SimResult {
  seed: number;
  failures: string[];
  steps: string[];
}

const TRANSCRIPT_LINES = 6;

/** The meeting a page shows with the transcript text its view holds. */
interface ShownTranscript {
  meetingId: string;
  path: string;
  stamp: number | undefined;
  text: Promise<string>;
  /** The view's saves start in the order of its edits. */
  queue: { current: Promise<unknown> };
}
const shownTranscripts = new WeakMap<object, ShownTranscript>();
/** Per page and file, when the saves of its edits asked for so far end: a read waits for them. */
const transcriptSaves = new WeakMap<object, Map<string, Promise<unknown>>>();

/** Hand-written steps (see `World.playScript`) on computers with these clock skews, then settled. */
export async function runScript(
  script: readonly string[],
  skews: readonly number[] = [0, 0],
): Promise<SimResult> {
  const sched = new Scheduler(1);
  const world = new World(sched, skews.length, { skews, actions: [], noFaults: true });
  try {
    await world.playScript(script);
    if (world.failures.length === 0) await world.settle();
  } catch (error) {
    world.failures.push(
      `simulation error: ${String(error instanceof Error ? error.stack : error)}`,
    );
  }
  return { seed: 0, failures: world.failures, steps: sched.log };
}

export async function runSimulation(seed: number, options: SimOptions = {}): Promise<SimResult> {
  const sched = new Scheduler(seed);
  const world = new World(
    sched,
    options.devices ?? options.skews?.length ?? 2 + sched.int(2),
    options,
  );
  try {
    await world.play(options.steps ?? 150 + sched.int(150), options.skip ?? new Set());
    if (world.failures.length === 0) await world.settle();
  } catch (error) {
    world.failures.push(
      `simulation error: ${String(error instanceof Error ? error.stack : error)}`,
    );
  }
  return { seed, failures: world.failures, steps: sched.log };
}

class World implements DiskWatcher {
  readonly backend: FakeBackend;
  readonly devices: Device[] = [];
  readonly failures: string[] = [];
  private seq = 0;
  private serverChanges = 0;
  private counter = 0;
  private readonly meetingOwner = new Map<string, string>();
  /** "@m1", "@p2": the first meeting and the second project made in the run. */
  private readonly aliases = new Map<string, string>();
  private alias(name: string | undefined): string | undefined {
    return name === undefined ? undefined : (this.aliases.get(name) ?? name);
  }
  private readonly folderOwner = new Map<string, string>();
  private readonly edits: Edit[] = [];
  private readonly renames: Rename[] = [];
  /** Every transcript text that was ever on some computer's disk. */
  private readonly texts = new Set<string>();
  /** Meetings and projects the user deleted. */
  private readonly deletedMeetings = new Set<string>();
  private readonly deletedFolders = new Set<string>();
  /** The deletions that reached the deleting computer's disk: they must reach the server. */
  private readonly deletedOnDisk = new Set<string>();
  /** Deletions under way per computer (a restart interrupts them; the user deletes again). */
  private readonly deleting = {
    meeting: new Map<Device, Set<string>>(),
    project: new Map<Device, Set<string>>(),
  };
  /** Per page: which of the deleted it showed, and which it stopped showing since. */
  private readonly meetingViews = new Map<Device, Map<string, 'shown' | 'gone'>>();
  private readonly folderViews = new Map<Device, Map<string, 'shown' | 'gone'>>();

  constructor(
    private readonly sched: Scheduler,
    deviceCount: number,
    private readonly options: SimOptions,
  ) {
    this.backend = createFakeBackend({ now: () => sched.time });
    this.backend.onChange = (uid, kind, id) => this.serverChanged(uid, kind, id);
    for (let i = 0; i < deviceCount; i++) {
      // Clocks up to three minutes either way; the first device keeps the true time.
      const seeded = i === 0 ? 0 : (sched.int(361) - 180) * 1000;
      const skew = options.skews ? options.skews[i]! * 1000 : seeded;
      const second = sched.chance(0.3) && !options.actions;
      const account = i === 0 || !second ? ACCOUNTS[0] : ACCOUNTS[1];
      this.devices.push(new Device(`d${i}`, skew, sched, this.backend, this, account));
    }
    sched.log.push(
      `devices: ${this.devices.map((d) => `${d.name}(${d.uid}, skew ${d.skew / 1000}s)`).join(', ')}`,
    );
  }

  private fail(text: string) {
    if (!this.failures.includes(text)) this.failures.push(text);
  }

  // ---- what the disks and the server see ----

  /** Per project, the names whose push reached the server unanswered (by whom, and when). */
  private readonly unansweredNames = new Map<
    string,
    { device: Device; name: string; seq: number; at: number }[]
  >();
  /** Per project, the computer whose push set the name the server holds. */
  private readonly nameSetBy = new Map<string, Device>();

  foldersPushed(device: Device, entries: unknown[], answered: boolean): void {
    for (const entry of entries as { client_id: string; name?: string; deleted?: boolean }[]) {
      if (entry.deleted || entry.name === undefined) continue;
      if (this.backend.state(device.uid ?? '').folders.get(entry.client_id)?.deleted_at) continue;
      this.nameSetBy.set(entry.client_id, device);
      if (answered) continue;
      const lost = this.unansweredNames.get(entry.client_id) ?? [];
      lost.push({ device, name: entry.name, seq: this.seq, at: this.serverChanges });
      this.unansweredNames.set(entry.client_id, lost);
    }
  }

  /**
   * The server's name of the project came back from a push whose answer was lost before the
   * rename `r` was made or reached the server: the computer sends it again, not knowing it
   * arrived. Over a rename made since elsewhere it cannot be told from a rename on both (the
   * project list carries no time), so the older name may win; a known limit of the protocol,
   * not a fault of the page.
   */
  private resentOver(r: Rename, name: string): boolean {
    const by = this.nameSetBy.get(r.folderId);
    return (this.unansweredNames.get(r.folderId) ?? []).some(
      (u) =>
        u.device === by &&
        u.name === name &&
        (u.seq < r.seq || (r.serverAt !== undefined && u.at < r.serverAt)),
    );
  }

  wrote(device: Device, command: string, args: Record<string, unknown>): void {
    if (command === 'save_transcript') {
      const text = String(args.content);
      this.texts.add(text);
      for (const e of this.edits)
        if (e.device === device && e.field === 'transcript' && e.value === text)
          e.reachedDisk = true;
    }
    if (command === 'save_meetings' || command === 'save_meeting_changes') {
      const onDisk = new Map(device.disk.meetings.map((m) => [m.id, m]));
      const deleting = this.deleting.meeting.get(device) ?? new Set<string>();
      for (const id of deleting)
        if (!onDisk.has(id)) {
          this.deletedOnDisk.add(id);
          deleting.delete(id);
        }
      for (const e of this.edits) {
        if (e.device !== device || e.reachedDisk || e.field === 'transcript') continue;
        const m = onDisk.get(e.meetingId);
        if (m && fieldOf(m, e.field) === e.value) e.reachedDisk = true;
      }
    }
    if (command === 'save_folders') {
      const onDisk = new Map(device.disk.folders.map((f) => [f.id, f]));
      const deleting = this.deleting.project.get(device) ?? new Set<string>();
      for (const id of deleting)
        if (!onDisk.has(id)) {
          this.deletedOnDisk.add(id);
          deleting.delete(id);
        }
      for (const r of this.renames)
        if (r.device === device && !r.reachedDisk && onDisk.get(r.folderId)?.name === r.value)
          r.reachedDisk = true;
    }
  }

  private serverChanged(uid: string, kind: string, id: string) {
    const state = this.backend.state(uid);
    if (kind === 'meeting') {
      const record = state.meetings.get(id)?.record;
      if (process.env.SIM_TRACE)
        this.sched.log.push(
          `  ~ server ${uid} ${id} ${String(record?.updated_at)} ${String(record?.deleted_at ?? record?.notes)} ${String(record?.folder_id)}`,
        );
      if (!record || record.deleted_at) return;
      const owner = this.meetingOwner.get(id);
      if (owner !== undefined && owner !== uid)
        this.fail(`(d) meeting ${id} of ${owner} reached the server of ${uid}`);
      const text = record.transcript;
      if (typeof text === 'string' && !this.texts.has(text))
        this.fail(
          `(e) the server holds a transcript of ${id} that no computer ever had: ${JSON.stringify(text)}`,
        );
      for (const e of this.edits)
        if (e.meetingId === id && recordField(record, e.field) === e.value) e.seenOnServer = true;
    }
    if (kind === 'folder') {
      const folder = state.folders.get(id);
      if (!folder || folder.deleted_at) return;
      const owner = this.folderOwner.get(id);
      if (owner !== undefined && owner !== uid)
        this.fail(`(d) project ${id} of ${owner} reached the server of ${uid}`);
      for (const r of this.renames)
        if (r.folderId === id && r.serverAt === undefined && folder.name === r.value)
          r.serverAt = ++this.serverChanges;
    }
  }

  /**
   * (c) while running: a page that showed a deleted meeting or project after its deletion and
   * then stopped showing it never shows it again. The page that deletes counts as having shown
   * it; a page that never had it may still receive it until the deletion reaches the server.
   */
  private watchDeletions() {
    for (const d of this.devices) {
      const page = d.page;
      if (!page.store.meetingsLoaded || !page.store.foldersLoaded) continue;
      const watch = (
        kind: string,
        deleted: ReadonlySet<string>,
        shown: ReadonlySet<string>,
        states: Map<Device, Map<string, 'shown' | 'gone'>>,
      ) => {
        const state = states.get(d) ?? new Map<string, 'shown' | 'gone'>();
        states.set(d, state);
        for (const id of deleted) {
          const was = state.get(id);
          if (process.env.SIM_TRACE && (was === 'shown') !== shown.has(id))
            this.sched.log.push(
              `  ~ ${d.name} ${shown.has(id) ? 'shows' : 'no longer shows'} ${kind} ${id}`,
            );
          if (shown.has(id)) {
            if (was === 'gone') this.fail(`(c) deleted ${kind} ${id} came back on ${d.name}`);
            else state.set(id, 'shown');
          } else if (was === 'shown') state.set(id, 'gone');
        }
      };
      watch(
        'meeting',
        this.deletedMeetings,
        new Set(page.store.meetingsCell.current.map((m) => m.id)),
        this.meetingViews,
      );
      watch(
        'project',
        this.deletedFolders,
        new Set(page.store.foldersCell.current.map((f) => f.id)),
        this.folderViews,
      );
    }
  }

  /**
   * The page is reloaded from the disk: a deleted item it stopped showing may be shown again
   * only when its deletion never reached this disk; one it showed that never reached the disk
   * counts as never had.
   */
  private restart(d: Device, landed?: number) {
    d.restart(landed);
    const onDisk = new Set([...d.disk.meetings, ...d.disk.folders].map((x) => x.id));
    for (const views of [this.meetingViews, this.folderViews])
      for (const [id, was] of views.get(d) ?? [])
        if (was === 'gone' && onDisk.has(id)) views.get(d)!.set(id, 'shown');
        else if (was === 'shown' && !onDisk.has(id)) views.get(d)!.delete(id);
  }

  /** The user deletes on this page: it showed the item, and it joins what is watched. */
  private markDeleting(d: Device, kind: 'meeting' | 'project', id: string) {
    const views = kind === 'meeting' ? this.meetingViews : this.folderViews;
    const state = views.get(d) ?? new Map<string, 'shown' | 'gone'>();
    views.set(d, state);
    state.set(id, 'shown');
    (kind === 'meeting' ? this.deletedMeetings : this.deletedFolders).add(id);
    const deleting = this.deleting[kind].get(d) ?? new Set<string>();
    this.deleting[kind].set(d, deleting);
    deleting.add(id);
  }

  // ---- the run ----

  async play(steps: number, skip: ReadonlySet<number>): Promise<void> {
    await drain();
    for (let i = 0; i < steps && this.failures.length === 0; i++) {
      const text = await this.oneStep(skip.has(i));
      if (text) this.sched.log.push(`${i}: ${text}`);
      await drain();
      this.watchDeletions();
    }
  }

  /** Time moves on; then one held operation is answered, or one user acts. */
  private async oneStep(skipped: boolean): Promise<string | undefined> {
    const s = this.sched;
    const jump = s.chance(0.03) ? 60_000 * (1 + s.int(10)) : s.int(1500) + 1;
    await this.advance(jump);
    const roll = s.random();
    if (roll < 0.75 && s.held.length > 0) {
      // A burst: the computers answer faster than people act.
      const answered: string[] = [];
      for (let n = 1 + s.int(8); n > 0 && s.held.length > 0; n--) {
        const op = s.inOrder(s.pick(s.held)!);
        const answer = op.kind === 'req' ? this.faultyAnswer(op.label) : 'ok';
        if (skipped) return undefined;
        s.answer(op, answer);
        answered.push(`${op.label}${answer === 'ok' ? '' : ` -> ${answer}`}`);
        await drain();
      }
      return answered.join('; ');
    }
    const device = s.pick(this.devices)!;
    const action = await this.userAction(device, skipped);
    return action && `${device.name}: ${action}`;
  }

  /**
   * Mostly the server's own answer; sometimes a failure. A deletion is never answered a 404 or
   * 410 the server did not give: to the page those say the copy is gone, which a server that
   * still holds it would not say.
   */
  private faultyAnswer(label: string): Answer {
    const s = this.sched;
    if (this.options.noFaults || !s.chance(0.15)) return 'ok';
    const gone: Answer[] = label.includes(' DELETE ') ? [] : ['e404', 'e410'];
    return s.pick<Answer>(['e500', 'e500', ...gone, 'timeout', 'lost'])!;
  }

  /** Moves the true time on, running every timer that falls due on the way. */
  private async advance(ms: number): Promise<void> {
    const until = this.sched.time + ms;
    for (;;) {
      const timer = this.sched.takeDue(until);
      if (!timer) break;
      this.sched.time = Math.max(this.sched.time, timer.at);
      timer.run();
      await drain();
    }
    this.sched.time = until;
  }

  private next(prefix: string): string {
    this.counter += 1;
    return `${prefix}${String(this.counter).padStart(4, '0')}`;
  }

  private recordEdit(d: Device, meetingId: string, field: Edit['field'], value: string) {
    const m = d.page.store.meetingsCell.current.find((x) => x.id === meetingId);
    this.edits.push({
      seq: ++this.seq,
      device: d,
      account: this.meetingOwner.get(meetingId) ?? '',
      meetingId,
      field,
      value,
      stamp: m ? localUpdatedAt(m) : 0,
      reachedDisk: false,
      seenOnServer: false,
    });
  }

  private async userAction(
    d: Device,
    skipped: boolean,
    forced?: { kind: string; target?: string; to?: string },
  ): Promise<string | undefined> {
    const s = this.sched;
    const page = d.page;
    const uid = d.uid;
    if (!page.store.meetingsLoaded || !page.store.foldersLoaded) return undefined;
    // A deletion that a restart interrupted: the meeting is listed again, and the user deletes
    // it again before anything else.
    const listed = new Set(page.store.meetingsCell.current.map((m) => m.id));
    const interrupted = [...(this.deleting.meeting.get(d) ?? [])].find(
      (id) => listed.has(id) && !page.mirror.isBeingDeleted(id),
    );
    if (interrupted && !skipped) {
      void page.mirror.deleteMeeting(interrupted);
      return `delete ${interrupted} again`;
    }
    const mine = page.store.meetingsCell.current.filter(
      (m) =>
        m.status === 'done' &&
        uid !== undefined &&
        m.accountUid === uid &&
        !page.mirror.isBeingDeleted(m.id),
    );
    const projects = page.store.foldersCell.current.filter(
      (f) => uid !== undefined && f.accountUid === uid,
    );
    const kinds = [
      'create',
      'title',
      'notes',
      'minutes',
      'line',
      'line',
      'tick',
      'completeAll',
      'move',
      'project',
      'rename',
      'rename',
      'dropProject',
      'delete',
      'term',
      'untag',
      'account',
      'restart',
      'offline',
    ] as const;
    const allowed = this.options.actions;
    const kind = (forced?.kind ??
      s.pick(
        allowed ? kinds.filter((k) => allowed.includes(k)) : kinds,
      )!) as (typeof kinds)[number];
    // People mostly work on the meetings changed last, here or on another computer.
    const recent = [...mine].sort((a, b) => localUpdatedAt(b) - localUpdatedAt(a)).slice(0, 2);
    let meeting = s.chance(0.6) ? s.pick(recent) : s.pick(mine);
    let project = s.pick(projects);
    if (forced) {
      const id = this.alias(forced.target);
      meeting = page.store.meetingsCell.current.find((m) => m.id === id);
      const folderId = this.alias(forced.to) ?? id;
      project = page.store.foldersCell.current.find((f) => f.id === folderId);
    }
    if (skipped) return undefined;
    const store = page.store;
    switch (kind) {
      case 'create': {
        if (!uid) return undefined;
        const id = this.next('m');
        const dir = `/home/${d.name}/.tesmera/output`;
        const transcript = Array.from({ length: TRANSCRIPT_LINES }, (_, k) =>
          lineText(id, k, id),
        ).join('\n');
        const summary = `## ${id}\n\n## アクションアイテム\n- [ ] 資料を送る\n- [ ] 日程を決める`;
        this.meetingOwner.set(id, uid);
        this.aliases.set(`@m${this.meetingOwner.size}`, id);
        const m: MeetingData = {
          id,
          title: `会議 ${id}`,
          date: new Date(d.now()).toISOString(),
          duration: '12:00',
          audioPath: '',
          status: 'done',
          participants: [{ id: 'SPEAKER_00', name: '佐藤', originalName: '佐藤' }],
          summaryMarkdown: summary,
          transcriptPath: `${dir}/transcript_${id}.txt`,
          summaryPath: `${dir}/summary_${id}.txt`,
          accountUid: uid,
          transcriptUpdatedAt: d.now(),
        };
        void (async () => {
          await page.invoke('save_transcript', { path: m.transcriptPath, content: transcript });
          await page.invoke('save_summary', { path: m.summaryPath, content: summary });
          store.updateAndSave((list) => [m, ...list]);
        })().catch(() => {});
        return `create ${id}`;
      }
      case 'title': {
        if (!meeting) return undefined;
        const value = `題 ${this.next('t')}`;
        store.onUpdate({ ...meeting, title: value });
        this.recordEdit(d, meeting.id, 'title', value);
        return `title ${meeting.id} = ${value}`;
      }
      case 'notes': {
        if (!meeting) return undefined;
        const value = `メモ ${this.next('n')}`;
        store.onUpdateNotes(meeting.id, value);
        this.recordEdit(d, meeting.id, 'notes', value);
        return `notes ${meeting.id} = ${value}`;
      }
      case 'minutes':
      case 'tick': {
        if (!meeting?.summaryMarkdown) return undefined;
        const old = meeting.summaryMarkdown;
        const value =
          kind === 'tick'
            ? old.replace('- [ ]', '- [x]')
            : old.replace(/^## [^\n]*/, `## ${this.next('s')}`);
        if (value === old) return undefined;
        store.saveSummaryText(meeting, value).catch(() => {});
        this.recordEdit(d, meeting.id, 'summaryMarkdown', value);
        return `${kind} ${meeting.id}`;
      }
      case 'completeAll': {
        const before = new Map(store.meetingsCell.current.map((m) => [m.id, m.summaryMarkdown]));
        if (store.onCompleteAllTasks() === 0) return undefined;
        for (const m of store.meetingsCell.current)
          if (before.has(m.id) && before.get(m.id) !== m.summaryMarkdown)
            this.recordEdit(d, m.id, 'summaryMarkdown', m.summaryMarkdown ?? '');
        return 'complete all';
      }
      case 'line': {
        if (!meeting?.transcriptPath) return undefined;
        const path = meeting.transcriptPath;
        const k = s.int(TRANSCRIPT_LINES);
        const token = this.next('L');
        const id = meeting.id;
        // As the detail and its transcript view: the text is read when the meeting is shown (or
        // the pull gave it a new stamp), and each edit changes the text shown, not the file.
        let view = shownTranscripts.get(page);
        if (
          !view ||
          view.meetingId !== id ||
          view.path !== path ||
          view.stamp !== meeting.syncedUpdatedAt ||
          s.chance(0.2)
        ) {
          view = {
            meetingId: id,
            path,
            stamp: meeting.syncedUpdatedAt,
            text: Promise.resolve(transcriptSaves.get(page)?.get(path))
              .then(() => page.invoke<string>('read_transcript', { path }))
              .catch(() => ''),
            queue: { current: Promise.resolve() },
          };
          shownTranscripts.set(page, view);
        }
        const shown = view;
        // Change one line (to a text of the same length), stamp the meeting, save once the
        // stamp settled, then tell the store again.
        shown.text = shown.text.then((text) => {
          // A pull that moved the meeting to another file meanwhile makes the view read that one
          // (it shows no text until then): nothing was edited on the text of the old file.
          const now = store.meetingsCell.current.find((x) => x.id === id);
          if (now?.transcriptPath !== path) return text;
          const lines = text.split('\n');
          if (k >= lines.length) return text;
          lines[k] = lineText(id, k, token);
          const next = lines.join('\n');
          if (next === text) return text;
          const edit: Edit = {
            seq: ++this.seq,
            device: d,
            account: this.meetingOwner.get(id) ?? '',
            meetingId: id,
            field: 'transcript',
            value: next,
            base: text,
            stamp: 0,
            reachedDisk: false,
            seenOnServer: false,
          };
          this.edits.push(edit);
          const restamp = () => {
            const m = store.meetingsCell.current.find((x) => x.id === id);
            edit.stamp = m ? localUpdatedAt(m) : 0;
          };
          const stamped = store.onTranscriptEdited(id);
          restamp();
          const save = saveAfterStamp(shown.queue, stamped, () =>
            page.invoke('save_transcript', { path, content: next }),
          );
          const saves = transcriptSaves.get(page) ?? new Map<string, Promise<unknown>>();
          transcriptSaves.set(page, saves);
          saves.set(
            path,
            Promise.all([saves.get(path), save]).catch(() => {}),
          );
          save.then(
            () => {
              void store.onTranscriptEdited(id);
              restamp();
            },
            () => {},
          );
          return next;
        });
        shown.text.catch(() => {});
        return `line ${id} #${k} = ${token}`;
      }
      case 'move': {
        if (!meeting) return undefined;
        const to = forced || !s.chance(0.3) ? project?.id : undefined;
        page.folders.moveMeeting(meeting.id, to);
        this.recordEdit(d, meeting.id, 'folderId', to ?? '');
        return `move ${meeting.id} to ${to ?? 'none'}`;
      }
      case 'project': {
        if (!uid) return undefined;
        const name = `案件 ${this.next('p')}`;
        const folder = page.folders.addFolder(name);
        this.folderOwner.set(folder.id, uid);
        this.aliases.set(`@p${this.folderOwner.size}`, folder.id);
        this.renames.push({
          seq: ++this.seq,
          device: d,
          account: uid,
          folderId: folder.id,
          value: name,
          reachedDisk: false,
        });
        return `project ${folder.id} ${name}`;
      }
      case 'rename': {
        if (!project || !uid) return undefined;
        const name = `案件 ${this.next('r')}`;
        page.folders.renameFolder(project.id, name);
        this.renames.push({
          seq: ++this.seq,
          device: d,
          account: uid,
          folderId: project.id,
          value: name,
          reachedDisk: false,
        });
        return `rename ${project.id} = ${name}`;
      }
      case 'dropProject': {
        if (!project) return undefined;
        this.markDeleting(d, 'project', project.id);
        const cleared = store.meetingsCell.current.filter((m) => m.folderId === project.id);
        void page.folders.deleteFolder(project.id).then(() => {
          for (const m of cleared) this.recordEdit(d, m.id, 'folderId', '');
        });
        return `delete project ${project.id}`;
      }
      case 'delete': {
        if (!meeting) return undefined;
        this.markDeleting(d, 'meeting', meeting.id);
        void page.mirror.deleteMeeting(meeting.id);
        return `delete ${meeting.id}`;
      }
      case 'term':
      case 'untag': {
        const key = `誤${s.int(6)}`;
        if (kind === 'term') {
          const value = `正 ${this.next('w')}`;
          void page
            .dictionaryWrite(() =>
              page.invoke('update_dictionary_term', { wrong: key, correct: value }),
            )
            .catch(() => {});
          return `term ${key} = ${value}`;
        }
        void page
          .dictionaryWrite(async () => {
            const current = await page.invoke<{
              people: Record<string, string>;
              terms: Record<string, string>;
            }>('load_dictionary');
            if (!Object.hasOwn(current.terms, key)) return;
            const terms = { ...current.terms };
            delete terms[key];
            await page.invoke('save_dictionary_with_deletions', {
              dictionary: { people: current.people, terms },
              uid: uid ?? '',
              people: [],
              terms: [key],
            });
          })
          .catch(() => {});
        return `remove term ${key}`;
      }
      case 'account': {
        if (d.uid) {
          d.signOut();
          return 'sign out';
        }
        const to = s.pick(ACCOUNTS)!;
        d.signIn(to);
        return `sign in ${to}`;
      }
      case 'restart':
        this.restart(d);
        return 'restart';
      case 'offline':
        d.online = !d.online;
        return d.online ? 'online' : 'offline';
    }
  }

  /**
   * Plays hand-written steps: "d0 create", "d1 title @m1", "d0 move @m1 @p1" (a user action on a meeting or project,
   * "@m1" being the first meeting made), "d0 < save_folders" or "d1 < POST /api/sync/meetings ->
   * e500" (answers the first held operation of that computer whose label holds the text, after
   * carrying out its earlier commands until it is asked), "run" (answers everything without
   * faults), "wait 60000", "d0 restart" ("d0 restart 0": none of its held commands lands), "d1
   * signin bob".
   */
  async playScript(script: readonly string[]): Promise<void> {
    await drain();
    for (const [i, line] of script.entries()) {
      this.sched.log.push(`${i}: ${line}`);
      const [who, verb = '', ...rest] = line.split(' ');
      const d = this.devices.find((x) => x.name === who);
      if (line === 'run') await this.quiesce();
      else if (who === 'wait') await this.advance(Number(verb));
      else if (!d) throw new Error(`bad step: ${line}`);
      else if (verb === '<') {
        const [text, answer = 'ok'] = rest.join(' ').split(' -> ');
        const mine = (o: { label: string }) => o.label.startsWith(`${d.name} `);
        let op = this.sched.held.find((o) => mine(o) && o.label.includes(text!));
        // Not asked yet: the computer's earlier commands are carried out until it is.
        for (
          let earlier = this.sched.held.find((o) => mine(o) && o.kind === 'cmd');
          !op && earlier;
        ) {
          this.sched.answer(this.sched.inOrder(earlier), 'ok');
          await drain();
          op = this.sched.held.find((o) => mine(o) && o.label.includes(text!));
          earlier = this.sched.held.find((o) => mine(o) && o.kind === 'cmd');
        }
        if (!op) throw new Error(`nothing held for: ${line}`);
        // A command is carried out after the page's earlier ones.
        for (let first = this.sched.inOrder(op); first !== op; first = this.sched.inOrder(op)) {
          this.sched.answer(first, 'ok');
          await drain();
        }
        this.sched.answer(op, answer as Answer);
      } else if (verb === 'restart')
        this.restart(d, rest[0] === undefined ? undefined : Number(rest[0]));
      else if (verb === 'signin') d.signIn(rest[0]!);
      else if (verb === 'signout') d.signOut();
      else if (!(await this.userAction(d, false, { kind: verb, target: rest[0], to: rest[1] })))
        throw new Error(`could not: ${line}`);
      await drain();
      this.watchDeletions();
      if (this.failures.length > 0) return;
    }
  }

  // ---- settling ----

  /**
   * No more faults: for each account in turn, every computer signs in to it and pushes and pulls
   * three times; then that account's invariants are checked.
   */
  async settle(): Promise<void> {
    const s = this.sched;
    for (const account of ACCOUNTS) {
      s.log.push(`settle ${account}`);
      // What is under way ends under the account that began it.
      for (const d of this.devices) d.online = true;
      await this.quiesce();
      for (const d of this.devices) {
        d.online = true;
        if (d.uid === account) continue;
        if (d.uid) d.signOut();
        d.signIn(account);
      }
      for (let round = 0; round < 3 && this.failures.length === 0; round++) {
        // Past every back-off (an hour at most), so each loop runs again.
        await this.advance(3_700_000);
        for (const d of this.devices) {
          d.page.poll();
          d.page.mirror.evaluateMeetings();
          d.page.mirror.evaluateFolders();
          void d.page.mirror.pendingDeletes.flush(false);
        }
        await this.quiesce();
        this.watchDeletions();
      }
      if (this.failures.length === 0) this.checkSettled(account);
    }
  }

  /** Answers every held operation (in a seeded order, without faults) until none is left. */
  private async quiesce(): Promise<void> {
    const s = this.sched;
    for (let n = 0; ; n++) {
      await drain();
      if (s.held.length === 0) return;
      if (n > 20_000) {
        this.fail(`did not settle: ${s.held.map((o) => o.label).join(', ')}`);
        return;
      }
      const op = s.inOrder(s.pick(s.held)!);
      if (process.env.SIM_TRACE) s.log.push(`  ~ ${op.label}`);
      s.answer(op, 'ok');
      await this.advance(s.int(200) + 1);
    }
  }

  private checkSettled(account: string): void {
    {
      const devices = this.devices;
      const state = this.backend.state(account);
      const server = new Map(
        [...state.meetings.values()]
          .filter((e) => !e.record.deleted_at)
          .map((e) => [String(e.record.client_id), e.record]),
      );
      const serverFolders = new Map(
        [...state.folders.values()]
          .filter((f) => !f.deleted_at)
          .map((f) => [String(f.client_id), String(f.name)]),
      );
      if (process.env.SIM_DUMP)
        this.sched.log.push(
          `${account} server projects ${JSON.stringify([...serverFolders])}`,
          ...devices.map(
            (d) => `${d.name} projects ${JSON.stringify(d.page.store.foldersCell.current)}`,
          ),
          `renames ${JSON.stringify(this.renames.map((r) => [r.folderId, r.value, r.reachedDisk, r.serverAt]))}`,
        );
      for (const d of devices) {
        // (a) meetings
        const local = d.page.store.meetingsCell.current.filter((m) => m.accountUid === account);
        const localIds = new Set(local.map((m) => m.id));
        for (const id of server.keys())
          if (!localIds.has(id))
            this.fail(`(a) ${account}: ${d.name} lacks meeting ${id} that the server holds`);
        for (const m of local) {
          const record = server.get(m.id);
          if (!record) {
            this.fail(`(a) ${account}: ${d.name} holds meeting ${m.id} that the server does not`);
            continue;
          }
          for (const field of [
            'title',
            'notes',
            'summaryMarkdown',
            'folderId',
            'transcript',
          ] as const) {
            const here =
              field === 'transcript'
                ? m.transcriptPath
                  ? (d.disk.files.get(m.transcriptPath) ?? '')
                  : ''
                : fieldOf(m, field);
            const there = recordField(record, field);
            if (here !== there)
              this.fail(
                `(a) ${account}: ${field} of ${m.id} on ${d.name} is ${JSON.stringify(here)}, on the server ${JSON.stringify(there)}`,
              );
          }
        }
        // (a) projects
        const folders = d.page.store.foldersCell.current.filter((f) => f.accountUid === account);
        const names = new Map(folders.map((f) => [f.id, f.name]));
        for (const [id, name] of serverFolders)
          if (names.get(id) !== name)
            this.fail(
              `(a) ${account}: project ${id} is ${JSON.stringify(names.get(id))} on ${d.name}, ${JSON.stringify(name)} on the server`,
            );
        for (const [id, name] of names)
          if (!serverFolders.has(id))
            this.fail(
              `(a) ${account}: ${d.name} holds project ${id} (${name}) that the server does not`,
            );
        // (a) dictionary
        const dict = JSON.stringify(sortedDictionary(d.disk.dictionary));
        const remote = JSON.stringify(sortedDictionary(state.dictionary));
        if (dict !== remote)
          this.fail(
            `(a) ${account}: the dictionary of ${d.name} is ${dict}, the server's ${remote}`,
          );
      }
      // (c) nothing deleted is on the server.
      for (const id of this.deletedOnDisk)
        if (server.has(id)) this.fail(`(c) deleted meeting ${id} is on the server of ${account}`);
      for (const id of this.deletedOnDisk)
        if (serverFolders.has(id))
          this.fail(`(c) deleted project ${id} is on the server of ${account}`);

      // (b) every edit that reached a disk is on the server, unless a later one replaced it.
      const settledHere = new Set(devices);
      for (const e of this.edits) {
        if (e.account !== account || !e.reachedDisk) continue;
        if (!e.seenOnServer && !settledHere.has(e.device)) continue;
        const record = server.get(e.meetingId);
        if (!record || recordField(record, e.field) === e.value) continue;
        // A move into a project deleted meanwhile ends with the meeting in no project.
        if (e.field === 'folderId' && this.deletedFolders.has(e.value)) continue;
        const later = this.edits.some(
          (o) =>
            o !== e &&
            o.meetingId === e.meetingId &&
            // Changes stamped alike on two computers: the server keeps either.
            (o.stamp >= e.stamp || (o.seq > e.seq && o.base === e.value)),
        );
        if (!later)
          this.fail(
            `(b) ${account}: the ${e.field} edit of ${e.meetingId} on ${e.device.name} (${short(e.value)}) was lost; the server has ${short(recordField(record, e.field))}`,
          );
      }
      // A project that reached a disk stays on the server until someone deletes it.
      for (const [id, owner] of this.folderOwner) {
        const made = this.renames.find((r) => r.folderId === id);
        if (owner !== account || !made?.reachedDisk || this.deletedFolders.has(id)) continue;
        if (!serverFolders.has(id))
          this.fail(`(b) ${account}: project ${id} that nobody deleted is not on the server`);
      }
      for (const r of this.renames) {
        if (r.account !== account || !r.reachedDisk) continue;
        if (r.serverAt === undefined && !settledHere.has(r.device)) continue;
        const name = serverFolders.get(r.folderId);
        if (name === undefined || name === r.value) continue;
        const later = this.renames.some(
          (o) =>
            o !== r &&
            o.folderId === r.folderId &&
            (o.seq > r.seq ||
              (r.serverAt !== undefined && o.serverAt !== undefined && o.serverAt > r.serverAt)),
        );
        if (!later && !this.resentOver(r, name))
          this.fail(
            `(b) ${account}: the name ${r.value} given to project ${r.folderId} on ${r.device.name} was lost; the server has ${name}`,
          );
      }
    }
  }
}

const short = (text: string) =>
  JSON.stringify(text.length > 60 && !process.env.SIM_TRACE ? `${text.slice(0, 60)}…` : text);

function lineText(meetingId: string, k: number, token: string): string {
  return `[00:0${k}] 佐藤: ${meetingId} の ${k} 行目 ${token}`;
}

function fieldOf(m: MeetingData, field: Exclude<Edit['field'], 'transcript'>): string {
  return (m[field] as string | undefined) ?? '';
}

function recordField(record: Record<string, unknown>, field: Edit['field']): string {
  const key = {
    title: 'title',
    notes: 'notes',
    summaryMarkdown: 'summary_md',
    folderId: 'folder_id',
    transcript: 'transcript',
  }[field];
  const value = record[key];
  return typeof value === 'string' ? value : '';
}

function sortedDictionary(d: { people: Record<string, string>; terms: Record<string, string> }) {
  const sorted = (o: Record<string, string>) =>
    Object.entries(o).sort(([a], [b]) => (a < b ? -1 : 1));
  return { people: sorted(d.people ?? {}), terms: sorted(d.terms ?? {}) };
}

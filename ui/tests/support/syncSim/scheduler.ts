// The simulation's scheduler: one clock of its own, the timers of every page, and every native
// command and backend request held until a seeded choice answers it. Nothing here reads the
// machine's clock or arms a real timer, so a seed replays exactly.

/** mulberry32: small, fast and the same on every machine. */
export function seededRandom(seed: number): () => number {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4_294_967_296;
  };
}

/** How a held request is answered. */
export type Answer = 'ok' | 'e500' | 'e404' | 'e410' | 'timeout' | 'lost';

export interface HeldOp {
  id: number;
  /** The page that issued it (its page load). */
  page: number;
  label: string;
  kind: 'cmd' | 'req';
  /** Carries the operation out and answers the page (a dead page gets no answer). */
  run(answer: Answer, deliver: boolean): void;
}

interface Timer {
  id: number;
  page: number;
  at: number;
  every?: number;
  run: () => void;
}

export class Scheduler {
  readonly random: () => number;
  /** The true time, in milliseconds since 1970; every device's clock is this plus its skew. */
  time = Date.UTC(2026, 0, 5, 1, 0, 0);
  readonly held: HeldOp[] = [];
  private timers: Timer[] = [];
  private nextId = 1;
  readonly log: string[] = [];

  constructor(seed: number) {
    this.random = seededRandom(seed);
  }

  int(n: number): number {
    return Math.floor(this.random() * n);
  }
  chance(p: number): boolean {
    return this.random() < p;
  }
  pick<T>(list: readonly T[]): T | undefined {
    return list.length === 0 ? undefined : list[this.int(list.length)];
  }

  hold(op: Omit<HeldOp, 'id'>): void {
    this.held.push({ ...op, id: this.nextId++ });
  }

  /** Answers one held operation. */
  answer(op: HeldOp, answer: Answer): void {
    this.held.splice(this.held.indexOf(op), 1);
    op.run(answer, true);
  }

  addTimer(page: number, ms: number, run: () => void, every?: number): number {
    const id = this.nextId++;
    this.timers.push({ id, page, at: this.time + Math.max(0, ms), every, run });
    return id;
  }
  clearTimer(id: unknown): void {
    this.timers = this.timers.filter((t) => t.id !== id);
  }

  /**
   * The operation to answer when `op` is picked: the native side carries a page's commands out
   * one after another in the order they were sent, so a command waits for the page's earlier
   * ones; requests go out and come back in any order.
   */
  inOrder(op: HeldOp): HeldOp {
    if (op.kind !== 'cmd') return op;
    return this.held.find((o) => o.kind === 'cmd' && o.page === op.page)!;
  }

  /**
   * A page is gone: its timers stop; the native side had received some of its commands (the
   * first ones sent; `landed` of them when given) and carries them out, and each request it sent
   * reached the server or not.
   */
  killPage(page: number, landed?: number): void {
    this.timers = this.timers.filter((t) => t.page !== page);
    const ops = this.held.filter((o) => o.page === page);
    const commands = ops.filter((o) => o.kind === 'cmd');
    let received = landed ?? this.int(commands.length + 1);
    for (const op of ops) {
      this.held.splice(this.held.indexOf(op), 1);
      if (op.kind === 'cmd' ? received-- > 0 : this.chance(0.5)) op.run('ok', false);
    }
  }

  /** The earliest timer due at or before `until`, taken off (an interval is put back). */
  takeDue(until: number): Timer | undefined {
    let first: Timer | undefined;
    for (const t of this.timers) if (t.at <= until && (!first || t.at < first.at)) first = t;
    if (!first) return undefined;
    if (first.every !== undefined) first.at += first.every;
    else this.clearTimer(first.id);
    return first;
  }
}

/** Lets every promise reaction that is ready run (nothing real is awaited in a simulation). */
export function drain(): Promise<void> {
  return new Promise((resolve) => setImmediate(resolve));
}

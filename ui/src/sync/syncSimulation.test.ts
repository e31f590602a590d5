// @vitest-environment node
// Synchronisation as a whole, by simulation: two or three computers, each with its own data
// folder, browser storage, clock skew and page (the real meeting store, folder store and mirror),
// over the fake backend, with a seeded order of every native answer and backend answer, seeded
// faults (500, 404, 410, time-outs, answers lost after the server acted, a computer offline) and
// a seeded stream of what the users do (edits, tasks, projects, deletions, dictionary terms,
// switching accounts, restarting the page). Once everything settled, the computers of one
// account and the server must agree, no edit that reached a disk may be lost unless a later one
// replaced it, nothing deleted may come back, no account may get another's records and no
// transcript on the server may be a text no computer ever had.
//
// CI runs each mix of user actions over its seeds (below). A longer run, or one seed of one mix
// replayed with its steps:
//   SIM_SEEDS=3000 npx vitest run src/sync/syncSimulation.test.ts
//   SIM_SEED=1234 npx vitest run src/sync/syncSimulation.test.ts -t 'every action'
// A failing seed is printed with its steps; SIM_SHRINK=1 with SIM_SEED cuts them down to the
// steps the failure needs, and SIM_TRACE=1 adds what the run did while it settled.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { runScript, runSimulation, type SimResult } from '../../tests/support/syncSim/world';

const FIRST_SEED = 1;

/**
 * The mixes of what the users do, each over its seeds: every action, projects and moves worked
 * hard, and project names changed on several computers while the pull writes meeting files.
 */
const MIXES: { name: string; actions?: string[]; seeds: number }[] = [
  { name: 'every action', seeds: 500 },
  {
    name: 'projects and moves',
    actions: [
      'create',
      'title',
      'move',
      'project',
      'rename',
      'dropProject',
      'account',
      'restart',
      'offline',
    ],
    seeds: 300,
  },
  {
    name: 'renames',
    actions: ['create', 'project', 'rename', 'line', 'title', 'offline'],
    seeds: 400,
  },
];

const env = process.env;
const only = env.SIM_SEED === undefined ? undefined : Number(env.SIM_SEED);
const countOf = (seeds: number) => (only === undefined ? Number(env.SIM_SEEDS ?? seeds) : 1);

function report(result: SimResult): string {
  return [`seed ${result.seed}:`, ...result.failures, 'steps:', ...result.steps].join('\n');
}

/** Drops steps one chunk at a time while the run still fails the same way. */
async function shrink(result: SimResult, actions?: string[]): Promise<SimResult> {
  const first = result.failures[0]!.slice(0, 3);
  let skip = new Set<number>();
  let best = result;
  const total = Number(/^(\d+):/.exec(result.steps.at(-1) ?? '')?.[1] ?? 200) + 1;
  for (let chunk = Math.ceil(total / 2); chunk >= 1; chunk = Math.floor(chunk / 2))
    for (let from = 0; from < total; from += chunk) {
      const trial = new Set(skip);
      for (let i = from; i < from + chunk; i++) trial.add(i);
      const again = await runSimulation(result.seed, { skip: trial, steps: total, actions });
      if (again.failures.some((f) => f.startsWith(first))) {
        skip = trial;
        best = again;
      }
    }
  return best;
}

beforeEach(() => {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

// Runs the simulation found, cut down to the steps that matter; each failed before its mend.
// Clock skews in seconds, one per computer, when not two on time.
const found: [string, string[], number[]?][] = [
  [
    'a project deleted after its push reached the server unanswered is deleted there too',
    [
      'run',
      'd0 project',
      'd0 < save_folders',
      'd0 < PUT /api/sync/folders -> lost',
      'd0 dropProject @p1',
      'run',
    ],
  ],
  [
    'such a project deleted before switching accounts is deleted on its own account',
    [
      'run',
      'd0 project',
      'd0 < save_folders',
      'd0 < PUT /api/sync/folders -> lost',
      'd0 dropProject @p1',
      'd0 signout',
      'd0 signin bob',
      'wait 400000',
      'run',
      'd0 project',
      'run',
    ],
  ],
  [
    'a project renamed here while its first push is unanswered keeps its name through a pull',
    [
      'run',
      'wait 540000',
      'run',
      'd0 project',
      'd0 < save_folders',
      'd0 < PUT /api/sync/folders -> lost',
      'd0 rename @p1',
      'wait 70000',
      'run',
    ],
  ],
  [
    'a meeting deleted just before switching accounts is deleted on its own account',
    [
      'run',
      'd0 create',
      'run',
      'd0 delete @m1',
      'd0 signout',
      'd0 < delete_meeting_files',
      'd0 signin bob',
      'run',
    ],
  ],
  [
    'a meeting whose queued deletion is done after a restart is not brought back by a page read before',
    [
      'run',
      'd1 create',
      'run',
      'wait 70000',
      'run',
      'd0 delete @m1',
      'd0 < DELETE /api/sync/meetings -> timeout',
      'd1 title @m1',
      'd1 < POST /api/sync/meetings',
      'd0 restart',
      'd0 < GET /api/sync/meetings',
      'd0 < DELETE /api/sync/meetings',
      'run',
    ],
  ],
  [
    "another account's deletion of a project id leaves this account's project alone",
    [
      'run',
      'd0 signout',
      'd0 signin bob',
      'd1 signout',
      'd1 signin bob',
      'run',
      'd1 project',
      'd1 < save_folders',
      'd1 < PUT /api/sync/folders -> lost',
      'd1 offline',
      'wait 700000',
      'run',
      'd1 dropProject @p1',
      'd1 signout',
      'd1 signin alice',
      'd1 offline',
      'wait 3700000',
      'run',
      'd0 signout',
      'd0 signin alice',
      'run',
      'd0 signout',
      'd0 signin bob',
      'd0 < GET /api/sync/folders',
      'd0 < GET /api/sync/meetings',
      'd0 < load_pending_deletes',
      'd0 < load_pending_deletes',
      'run',
    ],
  ],
  [
    'a meeting whose deletion a crash cut short after queueing it leaves this computer too',
    [
      'run',
      'd0 create',
      'run',
      'd0 delete @m1',
      'd0 < delete_meeting_files',
      'd0 < save_pending_deletes',
      'd0 restart 0',
      'run',
    ],
  ],
  [
    'changes stamped alike on two computers end as the one the server kept on both',
    [
      'run',
      'd0 create',
      'run',
      'wait 70000',
      'run',
      'd1 notes @m1',
      'd2 notes @m1',
      'run',
      'wait 70000',
      'run',
    ],
    [100, 0, 0],
  ],
  [
    'transcripts changed on two computers with the same stamp end as the one the server kept',
    [
      'run',
      'd0 create',
      'run',
      'wait 70000',
      'run',
      'd1 line @m1',
      'd2 line @m1',
      'run',
      'wait 70000',
      'run',
    ],
    [100, 0, 0],
  ],
  [
    // The first computer's project push reached the server unanswered (it went offline right
    // after); the second pulled the name, renamed it and pushed; the first's retry must not send
    // the older name again.
    'a retried first push of a project does not undo its rename made since elsewhere',
    [
      'run',
      'd0 project',
      'd0 < save_folders',
      'd0 < PUT /api/sync/folders -> lost',
      'd0 offline',
      'wait 600000',
      'run',
      'd1 rename @p1',
      'run',
    ],
  ],
  [
    'a project deleted here stays deleted after a restart whose first project list could not be read',
    [
      'run',
      'd0 project',
      'run',
      'wait 600000',
      'run',
      'd1 offline',
      'd0 create',
      'run',
      'd0 move @m1 @p1',
      'run',
      'd1 offline',
      'd1 dropProject @p1',
      'd1 < PUT /api/sync/folders',
      'd1 < save_folders',
      'd1 restart',
      'd1 < GET /api/sync/meetings',
      'd1 offline',
      'run',
    ],
  ],
  [
    'a project taken from the server stays there when a crash keeps it from the disk',
    [
      'run',
      'd0 project',
      'run',
      'wait 600000',
      'd1 < GET /api/sync/folders',
      'd1 < GET /api/sync/meetings',
      'd1 < load_pending_deletes',
      'd1 restart 0',
      'run',
    ],
  ],
  [
    'a first push refused before its rename went unanswered still counts as one name sent',
    [
      'run',
      'd0 project',
      'd0 < save_folders',
      'd0 < PUT /api/sync/folders -> e500',
      'd0 rename @p1',
      'wait 400000',
      'd0 < PUT /api/sync/folders -> lost',
      'd0 offline',
      'wait 700000',
      'run',
      'wait 70000',
      'run',
      'd1 rename @p1',
      'run',
      'd0 offline',
      'wait 4000000',
      'run',
    ],
  ],
  [
    'a project taken from the server and written just before a crash is not sent back by its old name',
    [
      'run',
      'd0 project',
      'run',
      'wait 600000',
      'd1 < GET /api/sync/folders',
      'd1 < GET /api/sync/meetings',
      'd1 < load_pending_deletes',
      'd0 rename @p1',
      'd0 < PUT /api/sync/folders',
      'd1 restart 2',
      'run',
    ],
  ],
  [
    'a project sent before a crash kept it from the disk is taken back from the server',
    [
      'run',
      'd0 project',
      'd0 < PUT /api/sync/folders',
      'd0 restart 0',
      'd0 < GET /api/sync/folders',
      'd0 < GET /api/sync/meetings',
      'd0 < load_pending_deletes',
      'd0 < save_folders',
      'run',
    ],
  ],
  [
    'a name taken from the server before a crash kept it from the disk is not sent back over it',
    [
      'run',
      'd0 project',
      'run',
      'wait 600000',
      'run',
      'd0 rename @p1',
      'run',
      'wait 600000',
      'd1 < GET /api/sync/folders',
      'd1 < GET /api/sync/meetings',
      'd1 < load_pending_deletes',
      'd1 restart 0',
      'run',
    ],
  ],
  [
    // The answer to a push that came back after the pull took a newer copy must not lower the
    // meeting's stamp below the copy it holds, or the next pull's change is dropped for good.
    "a push answered after the pull took a newer copy keeps that copy's stamp",
    [
      'run',
      'd0 create',
      'run',
      'wait 70000',
      'run',
      'd1 title @m1',
      'd1 < POST /api/sync/meetings',
      'd0 title @m1',
      'wait 70000',
      'd0 < GET /api/sync/meetings',
      'd0 < save_sync_cursor',
      // The push reads the transcript in ten pieces, then sends.
      ...Array<string>(10).fill('d0 < read_transcript_part'),
      'd1 title @m1',
      'd1 < POST /api/sync/meetings',
      'wait 70000',
      'd0 < GET /api/sync/meetings',
      'd0 < load_pending_deletes',
      'd0 < POST /api/sync/meetings',
      'run',
    ],
    [0, 100],
  ],
  [
    'a meeting deleted just before a crash stays deleted',
    [
      'run',
      'd0 create',
      'run',
      'd0 delete @m1',
      'd0 < delete_meeting_files',
      'd0 < save_meeting',
      'd0 restart',
      'run',
    ],
  ],
];

// Faults the simulation found that are not mended yet. Each listed seed must fail exactly that
// way (any other failure of it is reported); every other seed must pass.
const OPEN: { fault: string; mix: string; invariants: string[]; seeds: number[] }[] = [];

describe('synchronisation simulation', () => {
  it.each(found)('%s', async (_, script, skews) => {
    const result = await runScript(script, skews);
    expect(report(result)).toBe(report({ ...result, failures: [] }));
  });

  // One mix is replayed with -t, as in SIM_SEED=7 npx vitest run … -t 'projects and moves'.
  it.each(MIXES)(
    '$name: converges without losing or leaking an edit',
    async (mix) => {
      const failed: string[] = [];
      for (let i = 0; i < countOf(mix.seeds); i++) {
        const seed = only ?? FIRST_SEED + i;
        let result = await runSimulation(seed, { actions: mix.actions });
        if (result.failures.length === 0) continue;
        // A seed replayed on its own shows its failure even when it is listed as open.
        const open =
          only === undefined
            ? OPEN.find((o) => o.mix === mix.name && o.seeds.includes(seed))
            : undefined;
        if (open && result.failures.every((f) => open.invariants.some((i) => f.startsWith(i))))
          continue;
        if (only !== undefined && env.SIM_SHRINK) result = await shrink(result, mix.actions);
        failed.push(report(result));
        if (only === undefined && failed.length >= 3) break;
      }
      expect(failed.join('\n\n')).toBe('');
    },
    600_000,
  );
});

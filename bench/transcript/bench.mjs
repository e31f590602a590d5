// Speed of the page with long transcripts and long meeting lists, in Debian's Chromium against
// the built page (ui/dist) with the scripted shell, as the browser flows run it. Prints each
// figure beside its goal; run through bench/transcript/run.sh.
import {
  readPolicy,
  startPageServer,
} from "../../ui/tests/fakes/pageServer.mjs";
import {
  CHROMIUM_ARGS,
  scriptedShellBundle,
} from "../../ui/tests/e2e/harness.mjs";
import { createRequire } from "node:module";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const repo = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
// The browser driver is one of the page's packages.
const { chromium } = createRequire(join(repo, "ui/package.json"))(
  "playwright-core",
);
const DATA_DIR = "/home/tester/.tesmera";
const OUT = `${DATA_DIR}/output`;
const RUNS = Number(process.env.RUNS ?? 3);
const WORDS = [
  "来期の予算",
  "見積の送付",
  "議事録の共有",
  "広告の出稿",
  "採用の計画",
  "次回の日程",
];

/** A Japanese transcript of `n` lines, two speakers, and one start second per line. */
function transcript(n) {
  const lines = [];
  for (let i = 0; i < n; i++)
    lines.push(
      `SPEAKER_0${i % 2}: ${WORDS[i % WORDS.length]}について確認します（${i}）。`,
    );
  return { text: lines.join("\n"), times: lines.map((_, i) => i * 4) };
}

const meeting = (i, extra = {}) => ({
  id: String(1_765_000_000_000 + i * 3_600_000),
  title: `定例 ${i}`,
  date: new Date(1_765_000_000_000 + i * 3_600_000).toISOString(),
  duration: "30:00",
  audioPath: `${OUT}/meeting_${i}.wav`,
  status: "done",
  participants: [],
  ...extra,
});

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function openPage(browser, bundle, origin, script, after = "") {
  const context = await browser.newContext({
    viewport: { width: 1280, height: 800 },
  });
  const page = await context.newPage();
  await page.addInitScript({
    content: `${bundle}
localStorage.setItem('tesmera_onboarded', '1'); localStorage.setItem('tesmera_seen_version', '0.4.87');
__tesmeraScripted.installScriptedShell(${JSON.stringify(script)});
${after}`,
  });
  return { context, page };
}

const answers = {
  file_exists: { value: false },
  recording_spool_exists: { value: false },
  read_speaker_samples: { value: {} },
  load_dictionary: { value: { terms: {}, people: {} } },
  set_processing_count: { value: null },
  was_mic_restart_launch: { value: false },
};

/** Milliseconds from the meeting's click to its first transcript line painted, and one edit. */
async function transcriptRun(browser, bundle, origin, n) {
  const { text, times } = transcript(n);
  const path = `${OUT}/transcript_${n}.txt`;
  const { context, page } = await openPage(browser, bundle, origin, {
    label: "main",
    dataFolder: {
      dataDir: DATA_DIR,
      meetings: [meeting(1, { title: "長い会議", transcriptPath: path })],
      settings: { default_participants: "" },
      files: { [path]: text },
    },
    answers: {
      ...answers,
      read_line_times: { value: times },
      save_transcript: { value: null },
    },
  });
  try {
    await page.goto(`${origin}/`, { waitUntil: "load" });
    await page.getByText("長い会議").first().waitFor();
    const started = Date.now();
    await page.getByText("長い会議").first().click();
    await page.locator('[data-testid="transcript-line"]').first().waitFor();
    await page.evaluate(
      () => new Promise((r) => requestAnimationFrame(() => setTimeout(r))),
    );
    const paint = Date.now() - started;
    const rendered = await page
      .locator('[data-testid="transcript-line"]')
      .count();

    const line = page.locator('[data-testid="transcript-line"]').nth(2);
    const clicked = Date.now();
    await line.getByTitle("クリックして編集").click();
    const area = line.getByRole("textbox");
    await area.fill("来期の予算について確認しました。");
    const typing = Date.now() - clicked;
    // The edit, timed inside the page: from the Enter that commits it to the first frame after
    // the save was answered (the time spent typing and the driver's round trips left out).
    await page.evaluate(() => {
      window.__editTimes = {};
      document.addEventListener(
        "keydown",
        (e) => {
          if (e.key === "Enter") window.__editTimes.pressed = performance.now();
        },
        { capture: true, once: true },
      );
    });
    await area.press("Enter");
    const edit = await page.evaluate(async () => {
      const saved = () =>
        window.__TESMERA__.calls.some(
          (c) => c.op === "invoke" && c.args[0] === "save_transcript",
        );
      while (!saved()) await new Promise((r) => setTimeout(r, 1));
      await Promise.resolve();
      await new Promise((r) => requestAnimationFrame(r));
      return Math.round(performance.now() - window.__editTimes.pressed);
    });
    return { paint, edit, typing, rendered };
  } finally {
    await context.close();
  }
}

// The long list's meetings and transcripts reach the page the way the native side's do: read
// when the page asks for them (from the page server), not written into the script that installs
// the stand-in shell. Chromium hands that script to every new document before the page's own
// scripts run; with megabytes of meetings in it, its delivery and the stand-in's copy of the
// seed took over a second before the page began, all of it counted as the page's.
const LAZY_FOLDER = `{
  const shell = window.__TESMERA__;
  const scripted = shell.invoke.bind(shell);
  let meetings;
  let files;
  const seed = async (part) => (await fetch('/bench-seed/' + part + '.json')).json();
  // The transcripts stand in for files on disk: the run loads them before it times a search.
  window.__benchLoadTranscripts = () => (files ??= seed('files'));
  shell.invoke = async (name, args = {}) => {
    if (name === 'load_meetings') {
      shell.calls.push({ op: 'invoke', args: [name, args] });
      meetings ??= seed('meetings');
      return meetings;
    }
    if (name === 'read_transcript') {
      shell.calls.push({ op: 'invoke', args: [name, args] });
      files ??= seed('files');
      const text = (await files)[args.path];
      if (text === undefined) throw 'ファイルの読み込みに失敗しました。';
      return text;
    }
    if (name === 'search_transcripts') {
      shell.calls.push({ op: 'invoke', args: [name, args] });
      files ??= seed('files');
      const all = await files;
      const key = args.query.toLowerCase();
      const hits = [];
      args.paths.forEach((path, index) => {
        (all[path] ?? '').split(/\\r?\\n/).forEach((line, i) => {
          const at = line.toLowerCase().indexOf(key);
          if (at >= 0 && hits.length < args.limit)
            hits.push({ index, lineNo: i + 1, line, matchStart: at, matchEnd: at + key.length });
        });
      });
      return hits;
    }
    return scripted(name, args);
  };
}`;

/** The answers of the page server holding `n` meetings, each with a short transcript. */
function listSeed(n) {
  const files = {};
  const meetings = [];
  for (let i = 0; i < n; i++) {
    const path = `${OUT}/transcript_m${i}.txt`;
    files[path] =
      `SPEAKER_00: 打ち合わせ ${i} の記録です。\nSPEAKER_01: ${WORDS[i % WORDS.length]}`;
    meetings.push(
      meeting(i, {
        transcriptPath: path,
        summaryMarkdown: `## 概要\n- 会議 ${i} の要約`,
      }),
    );
  }
  const json = (value) => ({
    type: "application/json",
    body: JSON.stringify(value),
  });
  return {
    "/bench-seed/meetings.json": json(meetings),
    "/bench-seed/files.json": json(files),
  };
}

/** Milliseconds from loading the main window to its first meeting row, and to a search hit. */
async function listRun(browser, bundle, origin) {
  const { context, page } = await openPage(
    browser,
    bundle,
    origin,
    {
      label: "main",
      dataFolder: {
        dataDir: DATA_DIR,
        settings: { default_participants: "" },
      },
      answers,
    },
    LAZY_FOLDER,
  );
  try {
    const started = Date.now();
    await page.goto(`${origin}/`, { waitUntil: "commit" });
    await page
      .locator('[data-testid="meeting-row"]')
      .first()
      .waitFor({ timeout: 60_000 });
    await page.evaluate(
      () => new Promise((r) => requestAnimationFrame(() => setTimeout(r))),
    );
    const firstRow = Date.now() - started;
    const elements = await page.evaluate(
      () => document.getElementsByTagName("*").length,
    );
    await page.evaluate(async () => {
      await window.__benchLoadTranscripts();
    });
    const searched = Date.now();
    await page.getByPlaceholder("議事録を検索").fill("採用の計画");
    await page.getByTestId("search-hit").first().waitFor({ timeout: 60_000 });
    const firstHit = Date.now() - searched;
    return { firstRow, firstHit, elements };
  } finally {
    await context.close();
  }
}

const policy = await readPolicy(
  join(repo, "src/config/content_security_policy.txt"),
);
const LIST_SIZE = 5000;
const server = await startPageServer({
  root: join(repo, "ui/dist"),
  policy,
  extra: listSeed(LIST_SIZE),
});
const bundle = await scriptedShellBundle();
const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
  args: CHROMIUM_ARGS,
});
const rows = [];
const report = (name, value, goal) => {
  rows.push({ name, value, goal, ok: value <= goal });
  console.log(
    `${name.padEnd(44)} ${String(value).padStart(7)} ms   goal ≤ ${goal} ms   ${value <= goal ? "ok" : "MISSED"}`,
  );
};
try {
  // One untimed run first: the browser compiles the page's script and loads its fonts once.
  await transcriptRun(browser, bundle, server.origin, 500);
  for (const [n, paintGoal] of [
    [5000, 300],
    [20000, 1000],
  ]) {
    const runs = [];
    for (let r = 0; r < RUNS; r++)
      runs.push(await transcriptRun(browser, bundle, server.origin, n));
    report(
      `transcript ${n} lines: first painted line`,
      median(runs.map((x) => x.paint)),
      paintGoal,
    );
    report(
      `transcript ${n} lines: one line edit saved`,
      median(runs.map((x) => x.edit)),
      100,
    );
    console.log(
      `transcript ${n} lines: lines rendered ${median(runs.map((x) => x.rendered))}`,
    );
  }
  if (process.env.SKIP_LIST) process.exit(rows.every((r) => r.ok) ? 0 : 1);
  const runs = [];
  for (let r = 0; r < RUNS; r++)
    runs.push(await listRun(browser, bundle, server.origin));
  report(
    "5000 meetings: first row painted",
    median(runs.map((x) => x.firstRow)),
    1000,
  );
  report(
    "5000 meetings: first line-search hit",
    median(runs.map((x) => x.firstHit)),
    1000,
  );
  console.log(
    `5000 meetings: elements in the page ${median(runs.map((x) => x.elements))}`,
  );
} finally {
  await browser.close();
  await server.close();
}
process.exitCode = rows.every((r) => r.ok) ? 0 : 1;

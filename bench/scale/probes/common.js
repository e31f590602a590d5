// Helpers for the measuring scripts: they run inside the program's main window, before the page.
const api = window.__TESMERA__;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// The page's calls of one command answered since the last ask: {count, totalMs, maxMs}.
const callsOf = (name) => api.invoke("bench_calls", { name });
const $ = (selector) => document.querySelector(selector);
const $$ = (selector) => document.querySelectorAll(selector);
// Resolves with Date.now() at the first frame painted after `test()` holds (checked each frame).
function paintedWhen(test, limitMs = 120000) {
  const start = Date.now();
  return new Promise((resolve, reject) => {
    const frame = () => {
      if (test()) requestAnimationFrame(() => resolve(Date.now()));
      else if (Date.now() - start > limitMs) reject(new Error("timed out"));
      else requestAnimationFrame(frame);
    };
    frame();
  });
}
const figure = (name, value, unit, goal, better = "lower") =>
  api.invoke(
    "bench_figure",
    goal === undefined
      ? { name, value, unit }
      : { name, value, unit, goal, better },
  );
const memory = () => api.invoke("bench_memory");
const stall = () => api.invoke("bench_stall");
// Types `text` into a text field as React sees it, in one go (the "last key" is now).
function typeInto(input, text) {
  const set = Object.getOwnPropertyDescriptor(
    HTMLInputElement.prototype,
    "value",
  ).set;
  set.call(input, text);
  input.dispatchEvent(new Event("input", { bubbles: true }));
}
// A wait that names itself when it times out.
const reached = (label, test, limitMs = 30000) =>
  paintedWhen(test, limitMs).catch(() => {
    const area = $('[data-testid="main-area"]');
    const seen = (area?.innerText ?? "").replace(/\s+/g, " ").slice(0, 160);
    throw new Error(
      `timed out waiting for ${label} (${area?.dataset.area}: ${seen})`,
    );
  });
const byText = (selector, text) =>
  [...$$(selector)].find((e) => (e.textContent ?? "").includes(text));
const listPainted = () => paintedWhen(() => $('[data-testid="meeting-row"]'));
// Peak growth of one process's memory (`field`: "webRss" or "mainRss") above `baseKiB` while
// `promise` runs, sampled every 50 ms.
async function growthWhile(promise, field, baseKiB) {
  let peak = baseKiB;
  let done = false;
  const sampling = (async () => {
    while (!done) {
      peak = Math.max(peak, (await memory())[field]);
      await sleep(50);
    }
  })();
  try {
    return { value: await promise, growthKiB: peak - baseKiB };
  } finally {
    done = true;
    await sampling;
  }
}
// The main process at 5,000 meetings: its peak over a run, and how far above its settled size
// it may stay once an action is over.
const MAIN_PEAK_GOAL_MB = 300;
const MAIN_SETTLED_GOAL_MB = 50;
// The peak memory of both processes over the whole run, as the last figures of a probe.
async function processPeaks() {
  const m = await memory();
  await figure("main process peak", m.mainPeak / 1024, "MB", MAIN_PEAK_GOAL_MB);
  await figure("web process peak", m.webPeak / 1024, "MB");
}
// The main process's resident size (KiB) once it has settled: sampled every 250 ms until nine
// samples in a row (2 s) lie within 1 MB of each other, or 15 s have passed.
async function settledMainRss() {
  const samples = [];
  const start = Date.now();
  for (;;) {
    samples.push((await memory()).mainRss);
    const last = samples.slice(-9);
    if (last.length === 9 && Math.max(...last) - Math.min(...last) < 1024)
      return last[8];
    if (Date.now() - start > 15000) return samples[samples.length - 1];
    await sleep(250);
  }
}
// The main process's size when the page loaded (the window just mapped), and the size it
// settled at after start-up (the first mainSettled of a probe).
let mainAtLoadKiB = null;
let mainAfterStartKiB = null;
// Waits until the main process settles after `action` and prints how far above its size after
// start-up it stays; the first call, for start-up itself, measures from the page's load.
async function mainSettled(action) {
  const now = await settledMainRss();
  if (mainAfterStartKiB === null) {
    mainAfterStartKiB = now;
    await figure("main process at load", mainAtLoadKiB / 1024, "MB");
    await figure(
      `${action}: main process settled growth since load`,
      (now - mainAtLoadKiB) / 1024,
      "MB",
      MAIN_SETTLED_GOAL_MB,
    );
    return;
  }
  await figure(
    `${action}: main settled growth since start-up`,
    (now - mainAfterStartKiB) / 1024,
    "MB",
    MAIN_SETTLED_GOAL_MB,
  );
}
async function runMeasurements(body) {
  let failed = false;
  try {
    mainAtLoadKiB = (await memory()).mainRss;
    await body();
  } catch (e) {
    failed = true;
    console.error("bench probe failed", e);
    await figure("probe failed: " + String(e && e.message), -1, "");
  }
  await api.invoke("bench_done", { failed });
}

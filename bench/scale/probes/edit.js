// Start-up, a transcript search, then one change of one meeting: a line of the largest
// transcript (5 MB) edited and a task ticked, each timed from the change to the first frame that
// shows it, with the longest main-thread stall and the growth of the main process while the
// change is saved; after each, how far the main process stays above its settled size.
// Runs `change`, waits until `shown()` paints and the save has settled (1.5 s), and answers
// the time to shown, the stall and the main process's growth meanwhile.
async function measureChange(change, shown) {
  await sleep(1500);
  await stall();
  const base = (await memory()).mainRss;
  const t0 = Date.now();
  const { value: painted, growthKiB } = await growthWhile(
    (async () => {
      change();
      const at = await reached("the change shown", shown);
      await sleep(1500);
      return at;
    })(),
    "mainRss",
    base,
  );
  return { ms: painted - t0, stall: await stall(), growthMB: growthKiB / 1024 };
}
const EDIT_GOAL_MS = 300;
const STALL_GOAL_MS = 100;
window.addEventListener("load", () =>
  runMeasurements(async () => {
    await listPainted();
    await mainSettled("start-up");

    // The meeting with the largest transcript (5 MB), from a search hit on its last line: every
    // transcript is searched once on the way.
    typeInto($('input[aria-label="議事録を検索"]'), "オオサンショウウオ");
    await reached("the search hit", () => $('[data-testid="search-hit"]'));
    await mainSettled("transcript search");
    $('[data-testid="search-hit"]').click();
    const editable =
      '[data-testid="meeting-detail"] .search-highlight-flash [title="クリックして編集"]';
    await reached("the hit line", () => $(editable));
    const line = $(editable);
    const row = line.closest('[data-testid="transcript-line"]');
    line.click();
    await reached("the line editor", () => row.querySelector("textarea"));
    const area = row.querySelector("textarea");
    const word = "ベンチ編集" + Date.now();
    const set = Object.getOwnPropertyDescriptor(
      HTMLTextAreaElement.prototype,
      "value",
    ).set;
    set.call(area, area.value + word);
    area.dispatchEvent(new Event("input", { bubbles: true }));
    const edit = await measureChange(
      () => area.blur(),
      () => byText('[data-testid="transcript-line"]', word),
    );
    await figure(
      "5 MB line edit: committed line shown after",
      edit.ms,
      "ms",
      EDIT_GOAL_MS,
    );
    await figure(
      "5 MB line edit: longest main-thread stall",
      edit.stall,
      "ms",
      STALL_GOAL_MS,
    );
    await figure(
      "5 MB line edit: main process growth while saved",
      edit.growthMB,
      "MB",
    );
    await mainSettled("5 MB line edit");

    byText("nav button, button", "タスク").click();
    await reached(
      "the tasks",
      () => $('[data-testid="task-row"]') || $('[data-testid="tasks-empty"]'),
    );
    const box = $('[data-testid="task-row"] button[aria-label="完了にする"]');
    if (!box) throw new Error("no open task in the last 30 days");
    const tick = await measureChange(
      () => box.click(),
      () => byText('[role="status"]', "タスクを完了しました"),
    );
    await figure("task tick: shown after", tick.ms, "ms", EDIT_GOAL_MS);
    await figure(
      "task tick: longest main-thread stall",
      tick.stall,
      "ms",
      STALL_GOAL_MS,
    );
    await figure(
      "task tick: main process growth while saved",
      tick.growthMB,
      "MB",
    );
    await mainSettled("task tick");
    await processPeaks();
  }),
);

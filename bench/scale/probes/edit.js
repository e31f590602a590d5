// One change of one meeting: a transcript line edited and a task ticked, each timed from the
// change to the first frame that shows it, with the longest main-thread stall and the growth of
// the main process while the change is saved.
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
window.addEventListener("load", () =>
  runMeasurements(async () => {
    await listPainted();
    $('[data-testid="meeting-row"]').click();
    const opener = () =>
      byText("button", "文字起こしを見る") ||
      byText("button", "文字起こしを開く");
    await reached(
      "the meeting",
      () => opener() || $('[data-testid="transcript-line"]'),
    );
    opener()?.click();
    await reached("a transcript line", () =>
      $('[data-testid="transcript-line"] [title="クリックして編集"]'),
    );
    const line = $(
      '[data-testid="transcript-line"] [title="クリックして編集"]',
    );
    line.click();
    await reached("the line editor", () =>
      $('[data-testid="transcript-line"] textarea'),
    );
    const area = $('[data-testid="transcript-line"] textarea');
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
    await figure("line edit: shown after", edit.ms, "ms", 300);
    await figure("line edit: longest main-thread stall", edit.stall, "ms", 100);
    await figure("line edit: main process growth", edit.growthMB, "MB");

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
    await figure("task tick: shown after", tick.ms, "ms", 300);
    await figure("task tick: longest main-thread stall", tick.stall, "ms", 100);
    await figure("task tick: main process growth", tick.growthMB, "MB");
    await processPeaks();
  }),
);

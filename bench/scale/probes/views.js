// The views that walk every meeting, each timed from the click to its first painted frame with
// content: the calendar, the project page of the project holding most meetings, and the tasks
// (last: it is the heaviest, and leaving it would weigh on the next view's figure).
const sidebarButton = (label) =>
  [...$$('[data-testid="sidebar"] button')].find(
    (b) => b.textContent.trim() === label,
  );
async function timeView(name, open, shown) {
  await stall();
  const t0 = Date.now();
  open();
  const painted = await paintedWhen(shown);
  await figure(`${name}: shown after the click`, painted - t0, "ms", 1000);
  await figure(`${name}: longest main-thread stall`, await stall(), "ms", 100);
}
window.addEventListener("load", () =>
  runMeasurements(async () => {
    await listPainted();
    await sleep(1000);
    await timeView(
      "calendar",
      () => sidebarButton("カレンダー").click(),
      () => $('[data-testid="calendar-view"]'),
    );
    const rows = [...$$('[data-testid="project-row"]')];
    const biggest = rows.reduce(
      (best, row) => {
        const n = parseInt(
          row.querySelector('[data-testid="project-count"]')?.textContent ??
            "0",
          10,
        );
        return n > best.n ? { row, n } : best;
      },
      { row: null, n: -1 },
    );
    if (!biggest.row) throw new Error("no project");
    await timeView(
      `project page (${biggest.n} meetings)`,
      () => biggest.row.querySelector("button").click(),
      () => $('[data-testid="project-overview"]'),
    );
    await timeView(
      "tasks",
      () => sidebarButton("タスク").click(),
      () => $('[data-testid="tasks-view"]'),
    );
    await processPeaks();
  }),
);

// The tasks over all time ("全期間"), timed from the choice to the first frame with its rows.
window.addEventListener("load", () =>
  runMeasurements(async () => {
    await listPainted();
    await sleep(1000);
    byText("nav button, button", "タスク").click();
    await paintedWhen(
      () => $('[data-testid="task-row"]') || $('[data-testid="tasks-empty"]'),
    );
    byText("button", "絞り込み").click();
    await paintedWhen(() => $('[role="radio"]'));
    const all = [...$$('[role="radio"]')].find((b) =>
      b.textContent.includes("全期間"),
    );
    await sleep(500);
    await stall();
    const t0 = Date.now();
    all.click();
    const shownAt = await paintedWhen(
      () =>
        $('[data-testid="task-row"]') &&
        all.getAttribute("aria-checked") === "true",
    );
    await figure("tasks over all time: shown after", shownAt - t0, "ms", 300);
    await figure(
      "tasks over all time: longest main-thread stall",
      await stall(),
      "ms",
      100,
    );
    const m = await memory();
    await figure("web process peak", m.webPeak / 1024, "MB");
  }),
);

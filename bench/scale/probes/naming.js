// The speaker naming panel of a meeting: opening it and one keystroke in its name filter, each
// timed to the first frame that shows it.
window.addEventListener("load", () =>
  runMeasurements(async () => {
    await listPainted();
    $('[data-testid="meeting-row"]').click();
    const chip = () =>
      [...$$("button[title]")].find((b) =>
        /クリックで名前を設定|元の表記|名前を付けない話者/.test(b.title),
      );
    await paintedWhen(chip);
    await sleep(1000);
    await stall();
    let t0 = Date.now();
    chip().click();
    const listed = () =>
      [...$$('[role="dialog"] p')].some((p) =>
        p.textContent.includes("登録済み"),
      );
    let at = await paintedWhen(listed);
    await figure("naming panel: opened after", at - t0, "ms", 300);
    await figure(
      "naming panel: longest main-thread stall",
      await stall(),
      "ms",
      100,
    );
    const input = $(
      '[role="dialog"] input[placeholder="名前を入力して絞り込み"]',
    );
    await sleep(500);
    await stall();
    t0 = Date.now();
    typeInto(input, "田");
    at = await paintedWhen(() => input.value === "田");
    await figure(
      "naming panel: one keystroke in the filter",
      at - t0,
      "ms",
      300,
    );
    await figure(
      "naming panel: longest stall of the keystroke",
      await stall(),
      "ms",
      100,
    );
  }),
);

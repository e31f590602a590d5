// A meeting's title edited in its detail view and committed with Enter, five times: each timed
// from the commit until meetings.json holds the new title (as read from the file), with the
// longest main-thread stall meanwhile. A crash in that time would lose the edit.
const TITLE_EDITS = 5;
window.addEventListener("load", () =>
  runMeasurements(async () => {
    await listPainted();
    $('[data-testid="meeting-row"]').click();
    const heading = () => $('h1[title="クリックして編集"]');
    await reached("the meeting's title", heading);
    let slowest = 0;
    let longestStall = 0;
    const times = [];
    for (let i = 0; i < TITLE_EDITS; i++) {
      await sleep(1500);
      heading().click();
      await reached("the title field", () => $('input[aria-label="題名"]'));
      const field = $('input[aria-label="題名"]');
      const title = `題名ベンチ${Date.now()}-${i}`;
      typeInto(field, title);
      // Watched from before the commit; the watch reads the file as it is replaced.
      const held = api.invoke("bench_file_holds", {
        name: "meetings.json",
        text: title,
        limitMs: 20000,
      });
      await sleep(300);
      await stall();
      const t0 = Date.now();
      field.dispatchEvent(
        new KeyboardEvent("keydown", { key: "Enter", bubbles: true }),
      );
      const at = await held;
      if (at < 0) throw new Error("meetings.json never held the new title");
      times.push(Math.max(0, at - t0));
      await sleep(300);
      longestStall = Math.max(longestStall, await stall());
      slowest = Math.max(slowest, at - t0);
    }
    await figure(
      `title edit: in meetings.json after (slowest of ${TITLE_EDITS})`,
      slowest,
      "ms",
      100,
    );
    times.sort((a, b) => a - b);
    await figure(
      "title edit: in meetings.json after (median)",
      times[times.length >> 1],
      "ms",
    );
    await figure(
      "title edit: longest main-thread stall",
      longestStall,
      "ms",
      100,
    );
    await processPeaks();
  }),
);

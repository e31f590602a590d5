// The meeting list: first row painted after the shell came up (the window is shown then).
// The page's own phases: this script runs as the document starts; then its parsed document.
const documentStarted = Date.now();
let documentParsed = 0;
document.addEventListener(
  "DOMContentLoaded",
  () => (documentParsed = Date.now()),
);
window.addEventListener("load", () =>
  runMeasurements(async () => {
    const shellUp = await api.invoke("bench_clock");
    await stall();
    const painted = await listPainted();
    // The list is first drawn from the meetings' rows; then the whole meetings replace them.
    const whole = await paintedWhen(
      () => $('[data-testid="main-area"]')?.dataset.area === "list",
    );
    await figure(
      "list painted after the window shows",
      painted - shellUp,
      "ms",
      1000,
    );
    await figure(
      "longest main-thread stall while loading",
      await stall(),
      "ms",
      100,
    );
    const rows = await callsOf("load_meeting_rows");
    const load = await callsOf("load_meetings");
    await figure(
      "  of which: document starts",
      documentStarted - shellUp,
      "ms",
    );
    await figure(
      "  of which: page's script read",
      documentParsed - shellUp,
      "ms",
    );
    await figure(
      "  of which: page asks for the meetings",
      load.firstAsked - shellUp,
      "ms",
    );
    await figure("  of which: load_meeting_rows answers", rows.maxMs, "ms");
    await figure("  (answered at)", rows.lastAnswered - shellUp, "ms");
    await figure(
      "  of which: rows' answer to painted list",
      painted - rows.lastAnswered,
      "ms",
    );
    await figure("whole meetings in the list", whole - shellUp, "ms");
    await figure("  of which: load_meetings answers", load.maxMs, "ms");
    await figure("  (answered at)", load.lastAnswered - shellUp, "ms");
    await figure(
      "  of which: answer to the whole list painted",
      whole - load.lastAnswered,
      "ms",
    );
    for (const gap of await api.invoke("bench_long_stalls"))
      await figure(
        `  main thread stalled, ending at ${gap.endedAt - shellUp} ms`,
        gap.ms,
        "ms",
      );
    const count = $('[data-testid="meeting-count"]')?.textContent ?? "";
    await figure(
      "meetings in the list (" + count + ")",
      parseInt(count, 10) || 0,
      "",
    );
    await processPeaks();
  }),
);

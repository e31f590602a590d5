// Searches of the meeting list, each timed from its last key: a word found only in a few
// transcripts (every transcript is read), a word of the summaries, and a word found nowhere.
// "All hits" is the search's end: every transcript searched, the count drawn.
const SEARCHES = [
  {
    word: "ゾウガメ",
    label: "transcript-only word",
    firstGoal: 1000,
    allGoal: 1000,
  },
  { word: "予算", label: "summary word", firstGoal: 300, allGoal: 1000 },
  { word: "存在しない語句", label: "word found nowhere", allGoal: 1000 },
];
window.addEventListener("load", () =>
  runMeasurements(async () => {
    await listPainted();
    await sleep(1000);
    const input = $('input[aria-label="議事録を検索"]');
    if (!input) throw new Error("no search field");
    for (const s of SEARCHES) {
      typeInto(input, "");
      await paintedWhen(() => !$('[data-testid="search-results"]'));
      await sleep(300);
      const base = (await memory()).webRss;
      await stall();
      const t0 = Date.now();
      await callsOf("search_transcripts");
      typeInto(input, s.word);
      const first = s.firstGoal
        ? paintedWhen(() => $('[data-testid="search-hit"]')).then((t) => t - t0)
        : null;
      const all = paintedWhen(() => $('[data-testid="search-count"]')).then(
        (t) => t - t0,
      );
      const { value, growthKiB } = await growthWhile(
        Promise.all([first, all]),
        "webRss",
        base,
      );
      const count = $('[data-testid="search-count"]')?.textContent ?? "?";
      if (first)
        await figure(
          `search ${s.label}: first hit`,
          value[0],
          "ms",
          s.firstGoal,
        );
      await figure(
        `search ${s.label}: all hits (${count})`,
        value[1],
        "ms",
        s.allGoal,
      );
      const calls = await callsOf("search_transcripts");
      if (calls.count > 0)
        await figure(
          `search ${s.label}: ${calls.count} native calls, time in them`,
          calls.totalMs,
          "ms",
        );
      await figure(
        `search ${s.label}: web process growth`,
        growthKiB / 1024,
        "MB",
        150,
      );
      await figure(
        `search ${s.label}: longest main-thread stall`,
        await stall(),
        "ms",
        100,
      );
    }
    await processPeaks();
  }),
);

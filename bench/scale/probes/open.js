// Opening the meeting with the largest transcript (5 MB) from a search hit on its last line:
// from the click to the painted, flashed line.
window.addEventListener("load", () =>
  runMeasurements(async () => {
    await listPainted();
    await sleep(1000);
    typeInto($('input[aria-label="議事録を検索"]'), "オオサンショウウオ");
    await paintedWhen(() => $('[data-testid="search-hit"]'));
    await stall();
    const t0 = Date.now();
    $('[data-testid="search-hit"]').click();
    const shown = await paintedWhen(() =>
      $('[data-testid="meeting-detail"] .search-highlight-flash'),
    );
    await figure(
      "largest transcript: its hit line shown after the click",
      shown - t0,
      "ms",
      1000,
    );
    await figure(
      "largest transcript: longest main-thread stall",
      await stall(),
      "ms",
      100,
    );
    await processPeaks();
  }),
);

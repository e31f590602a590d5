// Searches of the meeting list, each timed from its last key: a word found only in a few
// transcripts (every transcript is read), a word of the summaries, and a word found nowhere.
const SEARCHES = [
  { word: 'ゾウガメ', label: 'transcript-only word', firstGoal: 1500, allGoal: 1500 },
  { word: '予算', label: 'summary word', firstGoal: 300, allGoal: 1500 },
  { word: '存在しない語句', label: 'word found nowhere', allGoal: 1500 },
];
window.addEventListener('load', () =>
  runMeasurements(async () => {
    await listPainted();
    await sleep(1000);
    const input = $('input[aria-label="議事録を検索"]');
    if (!input) throw new Error('no search field');
    for (const s of SEARCHES) {
      typeInto(input, '');
      await paintedWhen(() => !$('[data-testid="search-results"]'));
      await sleep(300);
      const base = (await memory()).webRss;
      await stall();
      const t0 = Date.now();
      typeInto(input, s.word);
      const first = s.firstGoal
        ? paintedWhen(() => $('[data-testid="search-hit"]')).then((t) => t - t0)
        : null;
      const all = paintedWhen(() => $('[data-testid="search-count"]')).then((t) => t - t0);
      const { value, growthKiB } = await webGrowthWhile(Promise.all([first, all]), base);
      const count = $('[data-testid="search-count"]')?.textContent ?? '?';
      if (first) await figure(`search ${s.label}: first hit`, value[0], 'ms', s.firstGoal);
      await figure(`search ${s.label}: all hits (${count})`, value[1], 'ms', s.allGoal);
      await figure(`search ${s.label}: web process growth`, growthKiB / 1024, 'MB', 150);
      await figure(`search ${s.label}: longest main-thread stall`, await stall(), 'ms', 100);
    }
    const m = await memory();
    await figure('main process peak', m.mainPeak / 1024, 'MB');
    await figure('web process peak', m.webPeak / 1024, 'MB');
  }),
);

// The candidate search over every past transcript (「過去の議事録から候補を探す」): its time and
// the growth of the main process, which reads the transcripts.
// Words of the transcripts the search looks for variants of: the dictionary's corrections.
const TERMS = [
  ["すけじゅーる", "スケジュール"],
  ["りりーすび", "リリース日"],
  ["みなおし", "見直し"],
  ["ぎだい", "今日の議題"],
  ["もちかえり", "持ち帰って"],
];
window.addEventListener("load", () =>
  runMeasurements(async () => {
    for (const [wrong, correct] of TERMS)
      await api.invoke("update_dictionary_term", { wrong, correct });
    await listPainted();
    byText("button", "設定").click();
    await paintedWhen(() => byText("button", "議事録の精度"));
    byText("button", "議事録の精度").click();
    await paintedWhen(() => byText("button", "過去の議事録から候補を探す"));
    await sleep(1500);
    const base = (await memory()).mainRss;
    await stall();
    const t0 = Date.now();
    const { value: at, growthKiB } = await growthWhile(
      (async () => {
        byText("button", "過去の議事録から候補を探す").click();
        await paintedWhen(() => byText("button", "解析中"), 10000).catch(
          () => {},
        );
        return paintedWhen(() =>
          byText("button", "過去の議事録から候補を探す"),
        );
      })(),
      "mainRss",
      base,
    );
    await figure("candidate search: answered after", at - t0, "ms");
    await figure(
      `candidate search: candidates shown (${TERMS.length} anchors)`,
      $$('[data-testid="scan-candidate"]').length,
      "",
    );
    await figure(
      "candidate search: main process growth",
      growthKiB / 1024,
      "MB",
      150,
    );
    await figure(
      "candidate search: longest main-thread stall",
      await stall(),
      "ms",
      100,
    );
  }),
);

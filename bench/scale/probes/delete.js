// Deleting a meeting from its menu, timed from the confirming click to the first frame without
// it, with the longest main-thread stall meanwhile. The deletion weighs the meeting's files
// against those of every other meeting (the heavy user's ~5,000).
// The meeting deleted is one this probe adds first (its transcript and its entry, then a reload),
// so the data folder ends as it began.
const ID = "bench-delete";
const PHASE = "bench-delete-phase";
const button = (root, label) =>
  [...root.querySelectorAll("button, [role=menuitem]")].find(
    (b) => (b.textContent ?? "").trim() === label || b.title === label,
  );
async function addMeeting() {
  const output = await api.invoke("get_output_dir");
  const transcriptPath = `${output}/transcript_${ID}.txt`;
  await api.invoke("save_transcript", {
    path: transcriptPath,
    content: "SPEAKER_00: 削除される打ち合わせです。\n",
  });
  await api.invoke("save_meeting_changes", {
    changed: [
      {
        id: ID,
        title: "削除される打ち合わせ",
        // Later than any meeting of the data, so it is the first row.
        date: "2999-01-01T10:00:00+09:00",
        duration: "1:00",
        audioPath: "",
        status: "done",
        participants: [],
        transcriptPath,
      },
    ],
    removed: [],
  });
}
window.addEventListener("load", () => {
  if (sessionStorage.getItem(PHASE) !== "measure") {
    sessionStorage.setItem(PHASE, "measure");
    addMeeting()
      .then(() => location.reload())
      .catch((e) =>
        runMeasurements(() => {
          throw e;
        }),
      );
    return;
  }
  runMeasurements(async () => {
    const row = () => $(`[data-meeting-id="${ID}"]`);
    await reached(
      "the added meeting's row",
      () => $('[data-testid="main-area"]')?.dataset.area === "list" && row(),
    );
    await sleep(1000);
    row().click();
    const detail = () =>
      $(`[data-testid="meeting-detail"][data-meeting-id="${ID}"]`);
    await reached("the meeting", detail);
    button(detail(), "その他の操作").click();
    await reached("its menu", () => button(document, "議事録を削除…"));
    button(document, "議事録を削除…").click();
    await reached("the question", () =>
      $('[data-testid="delete-meeting-dialog"]'),
    );
    await sleep(300);
    await callsOf("delete_meeting_files");
    await stall();
    await api.invoke("bench_long_stalls");
    const t0 = Date.now();
    button($('[data-testid="delete-meeting-dialog"]'), "削除する").click();
    const gone = await reached(
      "the meeting gone",
      () => !$(`[data-meeting-id="${ID}"]`),
    );
    await figure("deleted meeting gone after the click", gone - t0, "ms", 300);
    let calls = await callsOf("delete_meeting_files");
    while (calls.count === 0) {
      await sleep(20);
      calls = await callsOf("delete_meeting_files");
    }
    await figure(
      "  of which: the page asks to delete the files",
      calls.firstAsked - t0,
      "ms",
    );
    await figure("  of which: delete_meeting_files answers", calls.maxMs, "ms");
    await figure(
      "  of which: answer to the list without it",
      gone - calls.lastAnswered,
      "ms",
    );
    await sleep(500);
    await figure(
      "longest main-thread stall while deleting",
      await stall(),
      "ms",
      100,
    );
    for (const gap of await api.invoke("bench_long_stalls"))
      await figure(
        `  main thread stalled, ending at ${gap.endedAt - t0} ms`,
        gap.ms,
        "ms",
      );
    await processPeaks();
  });
});

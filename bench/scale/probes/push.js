// The first push of a heavy account: the user signs in by mail link (the fake identity service
// of run.sh mails it; the script pastes it as a user whose mail link does not open would), and
// every finished meeting goes to the fake backend. Measured from the sign-in to the last meeting
// held by the server: the total time, the longest main-thread stall, the tray's slowest answer
// over the session bus, and the peak growth of the main and web processes.
const backend = async (path) =>
  (await fetch(api.config.backendUrl + path)).json();
const signInScreen = () => $('[data-testid="sign-in-screen"]');
const progressText = () =>
  $('[data-testid="backfill-progress"]')?.textContent ?? "";
// "done / total 件" of the sidebar's progress, or null while it is not shown.
function progressCounts() {
  const m = /(\d+) \/ (\d+) 件/.exec(progressText());
  return m ? { done: Number(m[1]), total: Number(m[2]) } : null;
}

// Clicks the sign-in screen's button of that text once it can be pressed.
async function press(text) {
  const button = () =>
    byText('[data-testid="sign-in-screen"] button:not([disabled])', text);
  await reached(`the button ${text}`, button);
  button().click();
}

window.addEventListener("load", () =>
  runMeasurements(async () => {
    if (!api.config?.backendUrl)
      throw new Error("no backend address (run by run.sh)");
    await reached("the sign-in screen", () =>
      signInScreen()?.querySelector('input[type="email"]'),
    );
    typeInto(
      signInScreen().querySelector('input[type="email"]'),
      "heavy@example.com",
    );
    await press("ログイン用リンクを送る");
    await reached(
      "the mail sent",
      () => signInScreen()?.dataset.step === "sent",
    );
    const { link } = await backend("/bench/mail");
    if (!link) throw new Error("no sign-in mail");
    typeInto(signInScreen().querySelector('input[type="url"]'), link);
    // The meetings were read at start; what follows is the push's alone.
    await sleep(3000);
    await stall();
    // The same wait with nothing to do: what this machine's load alone holds the thread.
    await sleep(10000);
    const idleStall = await stall();
    await api.invoke("bench_tray");
    const base = await memory();
    await api.invoke("bench_long_stalls");
    const t0 = Date.now();
    let total = 0;
    const peak = { mainRss: base.mainRss, webRss: base.webRss };
    await press("このリンクでログイン");
    await reached(
      "the sign-in done",
      () => signInScreen()?.dataset.step === "done",
    );
    await press("はじめる");
    await reached("the push's progress", () => progressCounts(), 60000);
    // Until the progress goes (the run ended, every request answered); its last total leaves
    // out the meetings the run found it could not send.
    for (let counts = progressCounts(); counts; counts = progressCounts()) {
      total = counts.total;
      const m = await memory();
      peak.mainRss = Math.max(peak.mainRss, m.mainRss);
      peak.webRss = Math.max(peak.webRss, m.webRss);
      if (Date.now() - t0 > 540000)
        throw new Error(`push unfinished: ${progressText()}`);
      await sleep(100);
    }
    const ms = Date.now() - t0;
    const held = await backend("/bench/meetings");
    const longStalls = await api.invoke("bench_long_stalls");
    const tray = await api.invoke("bench_tray");
    await figure("first push: meetings held by the server", held.count, "");
    await figure("  of them with their transcript", held.transcripts, "");
    await figure("first push: meetings it set out to send", total, "");
    await figure("first push: total time", ms / 1000, "s");
    await figure(
      "first push: longest main-thread stall",
      await stall(),
      "ms",
      100,
    );
    await figure(
      "first push: main-thread stalls over 100 ms",
      longStalls.length,
      "",
    );
    await figure(
      "idle before it: longest main-thread stall (the load's share)",
      idleStall,
      "ms",
    );
    await figure(
      "first push: tray menu's slowest answer",
      tray.longestMs,
      "ms",
      100,
    );
    await figure("first push: tray menu calls unanswered", tray.failed, "", 0);
    await figure(
      "first push: main process peak growth",
      (peak.mainRss - base.mainRss) / 1024,
      "MB",
      300,
    );
    await figure(
      "first push: web process peak growth",
      (peak.webRss - base.webRss) / 1024,
      "MB",
    );
    await processPeaks();
  }),
);

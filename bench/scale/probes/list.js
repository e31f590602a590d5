// The meeting list: first row painted after the shell came up (the window is shown then).
window.addEventListener('load', () =>
  runMeasurements(async () => {
    const shellUp = await api.invoke('bench_clock');
    await stall();
    const painted = await listPainted();
    await figure('list painted after the window shows', painted - shellUp, 'ms', 1000);
    await figure('longest main-thread stall while loading', await stall(), 'ms', 100);
    const count = $('[data-testid="meeting-count"]')?.textContent ?? '';
    await figure('meetings in the list (' + count + ')', parseInt(count, 10) || 0, '');
    const m = await memory();
    await figure('main process peak', m.mainPeak / 1024, 'MB');
    await figure('web process peak', m.webPeak / 1024, 'MB');
  }),
);

// Drives the bridge, navigation and local-file cases from inside the page and reports each
// result to the test host through a command (one JSON line per result on its output).
const T = window.__TESMERA__;
const query = new URLSearchParams(location.search);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const report = (name, value) =>
  T.invoke('identify_speakers', { transcript: JSON.stringify({ name, value }) });
const localUrl = (p) => T.localFileUrl(p);

function once(target, event, ms) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('timeout ' + event)), ms);
    target.addEventListener(event, () => { clearTimeout(timer); resolve(); }, { once: true });
    target.addEventListener('error', () => { clearTimeout(timer); reject(new Error('error')); },
      { once: true });
  });
}

async function bridge() {
  await report('label', T.label);
  await report('data_dir', await T.invoke('get_data_dir', {}));
  try {
    await T.invoke('nope_command', {});
    await report('unknown', 'resolved');
  } catch (e) {
    await report('unknown', e);
  }
  const calls = [];
  for (let i = 0; i < 100; i++) calls.push(T.invoke('count_term_occurrences', { wrong: String(i) }));
  const answers = await Promise.all(calls);
  await report('concurrent', answers.length === 100 && answers.every((a, i) => a === String(i)));
  // An answer of ~34 MB with Japanese and astral characters arrives whole, as the host built it.
  const big = await T.invoke('read_all_transcripts', {});
  const repeated = '議事録の行です🎤𠮷 "引用" \\ \n\u2028'.repeat(230);
  await report('large', {
    count: big.length,
    same: big.length === 3000 && big.every((t, i) => t === i + ':' + repeated),
    megabytes: Math.round(new Blob([JSON.stringify(big)]).size / 1e6),
  });
  // Long messages go in pieces: they arrive whole, astral characters across the seams of the
  // pieces included (one text puts its pairs at odd places, the other at even ones), and a short
  // call made meanwhile is answered as well.
  const longs = ['', 'x'].map((p) => p + '議事録🎤𠮷'.repeat(60000));
  const echoed = await Promise.all(
    [...longs, 'short'].map((wrong) => T.invoke('count_term_occurrences', { wrong })));
  await report('long_messages',
    echoed.length === 3 && echoed[0] === longs[0] && echoed[1] === longs[1] &&
    echoed[2] === 'short');
  const got = new Promise((resolve) => {
    const stop = T.listen('probe', (p) => { stop(); resolve(p); });
  });
  await report('want_probe', null);
  const payload = await got;
  await report('probe', { same: payload === '</script>"\\ \u2028 あ', text: payload });
}

async function navigation() {
  await report('inline', window.inlineRan === true);
  for (const url of ['https://example.test/opened', 'file:///etc/hostname',
                     'javascript:window.jsRan=true']) {
    try { location.href = url; } catch (e) { /* refused */ }
    await sleep(700);
    await report('nav', { url, stays: location.protocol === 'tesmera-app:',
                          jsRan: window.jsRan === true });
  }
  // The test clicks the link with the pointer: a script's click opens nothing.
  await report('want_click', null);
  await sleep(1500);
  let framed = 'none';
  const frame = document.createElement('iframe');
  frame.src = '/index.html?scenario=framed';
  frame.onload = () => {
    try {
      const doc = frame.contentDocument;
      framed = doc && doc.getElementById('root') ? 'page' : 'none';
    } catch (e) {
      framed = 'none';
    }
  };
  document.body.appendChild(frame);
  const remote = document.createElement('iframe');
  remote.src = 'https://example.test/framed';
  document.body.appendChild(remote);
  await sleep(1000);
  await report('iframe', framed);
}

async function files() {
  const img = new Image();
  img.src = localUrl(query.get('png'));
  try { await img.decode(); await report('png', img.naturalWidth); }
  catch (e) { await report('png', String(e)); }
  const audio = new Audio();
  audio.preload = 'auto';
  audio.src = localUrl(query.get('wav'));
  try {
    await once(audio, 'loadedmetadata', 15000);
    await report('wav_duration', Math.round(audio.duration));
    audio.currentTime = 3000;
    await once(audio, 'seeked', 15000);
    await report('wav_seeked', Math.round(audio.currentTime));
  } catch (e) {
    await report('wav_error', String(e) + ' ' + (audio.error ? audio.error.code : ''));
  }
  for (const p of query.getAll('refused')) {
    const r = await fetch('/local-file/' + encodeURIComponent(p));
    await report('refused', { path: p, status: r.status });
  }
}

// The whole window in one solid colour; the test's pointer click takes a screenshot.
async function capture() {
  document.getElementById('blank-link').style.display = 'none';
  document.getElementById('root').style.display = 'none';
  document.documentElement.style.background = '#ff00ff';
  document.body.style.background = '#ff00ff';
  const clicked = new Promise((resolve) =>
    document.addEventListener('click', resolve, { once: true }));
  await report('want_capture', null);
  await clicked;
  try {
    await report('capture', await T.invoke('capture_screen', {}));
  } catch (e) {
    await report('capture_error', String(e));
  }
  // The program stays until the test has looked at the window again and ends it.
  await new Promise(() => {});
}

// The window in one colour with a text field at a known place; the test opens the context menu
// with the pointer on each.
async function menu() {
  document.getElementById('blank-link').style.display = 'none';
  document.getElementById('root').style.display = 'none';
  document.documentElement.style.background = '#ff00ff';
  document.body.style.background = '#ff00ff';
  const field = document.createElement('input');
  field.style.cssText =
    'position:fixed;left:40px;top:300px;width:300px;height:40px;border:0;background:#ff00ff';
  field.value = 'メモ';
  document.body.appendChild(field);
  await report('want_menu', null);
  await new Promise(() => {});
}

// Updates the installed program when the manifest names a newer version, then restarts into it;
// the restarted program finds none and ends.
async function update() {
  const found = await T.updater.check();
  await report('update_check', found);
  if (!found) return;
  const events = [];
  await T.updater.downloadAndInstall((e) => events.push(Object.keys(e)[0]));
  await report('update_events', [events[0], events[events.length - 1]]);
  await T.restart();
  await new Promise(() => {});
}

const scenarios = { bridge, navigation, files, capture, menu, update };
const run = scenarios[query.get('scenario')];
if (run) {
  run().then(() => report('done', null), (e) => report('failed', String(e)).then(() => report('done', null)));
}

// Times the page's misrecognition search over the largest corpus it is given: 300 transcripts
// of about 400,000 bytes, 300 dictionary terms, 20 speaker names. Two measures:
//   node      the search itself (suggestDictionaryTerms), best and median of RUNS runs;
//   chromium  the search through the page's module worker in Debian's Chromium: time from
//             posting the texts to the answer, and the longest stall of the window's thread
//             meanwhile (a 10 ms timer's largest gap), best and median of RUNS runs.
//   node bench/suggestions/bench.mjs [--runs N] [--node-only]
import { createRequire } from 'node:module';
import { createServer } from 'node:http';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const repo = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const ui = join(repo, 'ui');
const need = createRequire(join(ui, 'package.json'));
const load = async (name) => import(pathToFileURL(need.resolve(name)).href);
const { build } = await load('esbuild');

const args = process.argv.slice(2);
const RUNS = Number(args[args.indexOf('--runs') + 1]) || 5;
const NODE_ONLY = args.includes('--node-only');
const TEXTS = 300;
const BYTES = 400_000;

// ---- a seeded corpus ----
let seed = 0x2545f491;
const rand = (n) => {
  seed ^= seed << 13;
  seed ^= seed >>> 17;
  seed ^= seed << 5;
  return (seed >>> 0) % n;
};
const pick = (list) => list[rand(list.length)];
const run = (from, to, min, max) => {
  let s = '';
  for (let i = min + rand(max - min + 1); i > 0; i--)
    s += String.fromCodePoint(from + rand(to - from + 1));
  return s;
};
const katakana = () => run(0x30a1, 0x30f3, 3, 7) + (rand(3) === 0 ? 'ー' : '');
const kanji = () => run(0x4e00, 0x4e00 + 1500, 2, 4);
const latin = () =>
  pick(['Zoom', 'Slack', 'Teams', 'GitHub', 'Notion', 'Figma', 'Jira', 'AWS', 'API', 'SDK']) +
  (rand(4) === 0 ? String(rand(10)) : '');
const particles = ['の', 'は', 'が', 'を', 'に', 'で', 'と', 'も', 'から', 'まで'];
const phrases = [
  'ですね',
  'ということで',
  'お願いします',
  'かもしれません',
  'だと思います',
  'ありがとうございます',
  'そうですね',
  'なるほど',
];

const words = [];
for (let i = 0; i < 1500; i++) words.push(pick([katakana, kanji, kanji, latin])());
const terms = [...new Set(words.filter((w) => w.length >= 3))].slice(0, 300);
const names = Array.from({ length: 20 }, () => run(0x4e00, 0x4e00 + 3000, 2, 3));
// A term is heard wrongly now and then: one character replaced.
const misheard = (w) => {
  const cps = [...w];
  const at = 1 + rand(cps.length - 1);
  cps[at] = String.fromCodePoint(cps[at].codePointAt(0) + 1);
  return cps.join('');
};

function transcript() {
  const lines = [];
  let bytes = 0;
  while (bytes < BYTES - 300) {
    let sentence = `${pick(['SPEAKER_00', 'SPEAKER_01', pick(names)])}: `;
    for (let i = 3 + rand(8); i > 0; i--) {
      let w = rand(3) === 0 ? pick(terms) : pick(words);
      if (rand(40) === 0) w = misheard(w);
      sentence += w + pick(particles);
    }
    sentence += `${pick(phrases)}。\n`;
    lines.push(sentence);
    bytes += Buffer.byteLength(sentence);
  }
  return lines.join('');
}

const t0 = performance.now();
const texts = Array.from({ length: TEXTS }, transcript);
const totalBytes = texts.reduce((n, t) => n + Buffer.byteLength(t), 0);
const input = {
  texts,
  terms,
  personNames: names,
  existingWrongs: terms.map((t) => `${t}x`),
  dismissed: [],
};
console.log(
  `corpus: ${TEXTS} transcripts, ${(totalBytes / 1e6).toFixed(1)} MB, ${terms.length} terms (made in ${(
    (performance.now() - t0) /
    1000
  ).toFixed(1)} s)`,
);

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const report = (name, xs, unit = 'ms') =>
  console.log(
    `${name}: best ${Math.min(...xs).toFixed(0)} ${unit}, median ${median(xs).toFixed(0)} ${unit} (${xs.length} runs)`,
  );

// ---- node ----
const engineOut = await build({
  entryPoints: [join(ui, 'src/dictionary/engine.ts')],
  bundle: true,
  write: false,
  format: 'esm',
  target: 'es2022',
});
const engine = await import(
  `data:text/javascript;base64,${Buffer.from(engineOut.outputFiles[0].text).toString('base64')}`
);
const nodeTimes = [];
let found = [];
for (let i = 0; i < RUNS; i++) {
  const start = performance.now();
  found = engine.suggestDictionaryTerms(input);
  nodeTimes.push(performance.now() - start);
}
console.log(`candidates: ${found.length}`);
report('node search', nodeTimes);

// ---- chromium, through the page's worker ----
if (!NODE_ONLY) {
  const pw = await load('playwright-core');
  const chromium = pw.chromium ?? pw.default.chromium;
  const workerOut = await build({
    entryPoints: [join(ui, 'src/dictionary/searchWorker.ts')],
    bundle: true,
    write: false,
    format: 'esm',
    target: 'es2022',
  });
  const pageOut = await build({
    stdin: {
      contents: `import { searchInWorker } from './search';
window.__runSearch = (input) =>
  new Promise((done) => {
    let last = performance.now();
    let stall = 0;
    const tick = setInterval(() => {
      const now = performance.now();
      stall = Math.max(stall, now - last);
      last = now;
    }, 10);
    const start = performance.now();
    const worker = new Worker('/worker.js', { type: 'module' });
    searchInWorker(worker, input, () => Promise.reject(new Error('worker failed'))).then(
      (found) => {
        const elapsed = performance.now() - start;
        clearInterval(tick);
        done({ elapsed, stall: Math.max(stall, performance.now() - last), count: found.length });
      },
    );
  });`,
      resolveDir: join(ui, 'src/dictionary'),
      loader: 'ts',
    },
    bundle: true,
    write: false,
    format: 'esm',
    target: 'es2022',
  });
  const corpus = JSON.stringify(input);
  const files = {
    '/': [
      'text/html',
      '<!doctype html><meta charset="utf-8"><title>bench</title><script type="module" src="/page.js"></script>',
    ],
    '/page.js': ['text/javascript', pageOut.outputFiles[0].text],
    '/worker.js': ['text/javascript', workerOut.outputFiles[0].text],
    '/corpus.json': ['application/json', corpus],
  };
  const server = createServer((req, res) => {
    const file = files[req.url];
    if (!file) return res.writeHead(404).end();
    res.writeHead(200, {
      'content-type': `${file[0]}; charset=utf-8`,
      'content-security-policy': "default-src 'self'; script-src 'self'; connect-src 'self'",
    });
    res.end(file[1]);
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  const origin = `http://127.0.0.1:${server.address().port}`;
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu'],
  });
  try {
    const page = await browser.newPage();
    await page.goto(`${origin}/`);
    await page.waitForFunction(() => typeof window.__runSearch === 'function');
    await page.evaluate(async () => {
      window.__input = await (await fetch('/corpus.json')).json();
    });
    const times = [];
    const stalls = [];
    for (let i = 0; i < RUNS; i++) {
      const { elapsed, stall, count } = await page.evaluate(() =>
        window.__runSearch(window.__input),
      );
      if (count !== found.length) throw new Error(`worker answered ${count} candidates`);
      times.push(elapsed);
      stalls.push(stall);
    }
    report('chromium worker search', times);
    report('chromium window stall during it', stalls);
  } finally {
    await browser.close();
    server.close();
  }
}

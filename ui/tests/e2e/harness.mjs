// One harness for the page's browser flows: Debian's Chromium through playwright-core, the
// built page served with the production policy, the scripted shell injected before the page's
// own script runs. Each flow gets a fresh page; console errors and policy violations fail it.
import { build } from 'esbuild';
import { mkdir, writeFile } from 'node:fs/promises';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { readPolicy, startPageServer } from '../fakes/pageServer.mjs';

const ui = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const repo = resolve(ui, '..');

export const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

async function bundleOf(entry, globalName) {
  const out = await build({
    entryPoints: [join(ui, entry)],
    bundle: true,
    write: false,
    format: 'iife',
    globalName,
    target: 'es2022',
    // The page's build settings come from the shell's bootstrap here, never from the build.
    define: { 'import.meta.env': '{}' },
  });
  return out.outputFiles[0].text;
}

export const scriptedShellBundle = () =>
  bundleOf('tests/support/scriptedShell.ts', '__tesmeraScripted');

// The identity kit for flows that sign in; injected after the scripted shell so that it reads
// the shell's settings.
const identityBundle = () => bundleOf('tests/support/identityProbe.ts', '__tesmeraIdentity');

/** Adds `origins` to the policy's connect-src, as the shell does for the configured services. */
function withConnectSources(policy, origins) {
  if (!origins.length) return policy;
  return policy
    .split('; ')
    .map((d) => (d.startsWith('connect-src ') ? `${d} ${origins.join(' ')}` : d))
    .join('; ');
}

// Counts the distinct colours of a screenshot in a page of its own (no policy there).
async function distinctColours(browser, png) {
  const page = await browser.newPage();
  try {
    return await page.evaluate(async (b64) => {
      const img = new Image();
      img.src = `data:image/png;base64,${b64}`;
      await img.decode();
      const canvas = document.createElement('canvas');
      canvas.width = img.width;
      canvas.height = img.height;
      const ctx = canvas.getContext('2d');
      ctx.drawImage(img, 0, 0);
      const data = ctx.getImageData(0, 0, img.width, img.height).data;
      const seen = new Set();
      for (let i = 0; i < data.length && seen.size < 64; i += 4 * 7)
        seen.add((data[i] << 16) | (data[i + 1] << 8) | data[i + 2]);
      return seen.size;
    }, png.toString('base64'));
  } finally {
    await page.close();
  }
}

// Fails unless the page paints no background of its own: its root elements are transparent,
// and a screenshot without the browser's backdrop is see-through at the top-left corner while
// it shows something in the middle.
async function expectSeeThrough(browser, page) {
  const backgrounds = await page.evaluate(() =>
    [document.documentElement, document.body, document.getElementById('root')].map(
      (el) => getComputedStyle(el).backgroundColor,
    ),
  );
  if (backgrounds.some((c) => c !== 'rgba(0, 0, 0, 0)'))
    throw new Error(`page backgrounds ${backgrounds.join(', ')}`);
  const png = await page.screenshot({ omitBackground: true });
  const probe = await browser.newPage();
  try {
    const [corner, middle] = await probe.evaluate(async (b64) => {
      const img = new Image();
      img.src = `data:image/png;base64,${b64}`;
      await img.decode();
      const canvas = document.createElement('canvas');
      canvas.width = img.width;
      canvas.height = img.height;
      const ctx = canvas.getContext('2d');
      ctx.drawImage(img, 0, 0);
      const alpha = (x, y) => ctx.getImageData(x, y, 1, 1).data[3];
      return [alpha(0, 0), alpha(img.width >> 1, img.height >> 1)];
    }, png.toString('base64'));
    if (corner !== 0 || middle === 0)
      throw new Error(`alpha at the corner ${corner}, in the middle ${middle}`);
  } finally {
    await probe.close();
  }
}

/** True for the browser's console lines about a refusal under policy directive `directive`. */
function blockedBy(text, directive) {
  return (
    text === `policy violation: ${directive} inline` ||
    (directive === 'script-src-attr' && text.startsWith('Executing inline event handler violates'))
  );
}

/**
 * Runs `flows` ({name, script, hash, storage, identity, expectFailedRequests, expectBlocked,
 * before(), check(page, t)}) and prints "N passed, N failed". `before` runs ahead of the flow's
 * page (to set up fakes or fill in the script).
 * `t.expectNotBlank(page?)` checks the screenshot of the page has more than one colour;
 * `t.shot(name, page?)` does the same and keeps the picture as `name`.png in the folder named by
 * TESMERA_E2E_SHOTS, when set. `expectConsole` lists parts of the console errors the flow
 * provokes on purpose. TESMERA_E2E_FLOW, when set, runs only the flows whose name contains it.
 * `t.expectSeeThrough(page?)` that the page paints no background of its own.
 * `t.openPage({hash, script, viewport})` opens one more page of the flow (another window of the
 * application: events emitted in one page reach the others); with `device: true` the page is
 * another computer instead, with browser storage of its own and no events shared. A flow with
 * `identity` also gets the real identity kit as `window.__tesmeraIdentity`. `connectSrc` lists
 * the origins of fake services the page may reach. `storage` is put into the page's browser
 * storage before every load. `clock` (true or install options) puts the page on a controlled
 * clock that the flow moves with `page.clock`. A flow with `policy` is served under that policy
 * instead of the suite's (no fake origins added); `prepareContext(context)` runs on the flow's
 * browser context before its first page opens (to route requests).
 */
export async function runFlows(allFlows, { connectSrc = [] } = {}) {
  const only = process.env.TESMERA_E2E_FLOW;
  const flows = only ? allFlows.filter((f) => f.name.includes(only)) : allFlows;
  const shots = process.env.TESMERA_E2E_SHOTS;
  const policy = withConnectSources(
    await readPolicy(join(repo, 'src/config/content_security_policy.txt')),
    connectSrc,
  );
  const server = await startPageServer({ root: join(ui, 'dist'), policy });
  const bundle = await scriptedShellBundle();
  const identity = flows.some((f) => f.identity) ? await identityBundle() : '';
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    args: CHROMIUM_ARGS,
  });
  let passed = 0;
  let failed = 0;
  try {
    for (const flow of flows) {
      await flow.before?.();
      const newContext = async () => {
        const made = await browser.newContext({
          timezoneId: 'Asia/Tokyo',
          locale: 'ja-JP',
          viewport: { width: 960, height: 680 },
        });
        await flow.prepareContext?.(made);
        return made;
      };
      const context = await newContext();
      const devices = [];
      const own = flow.policy
        ? await startPageServer({ root: join(ui, 'dist'), policy: flow.policy })
        : null;
      const origin = (own ?? server).origin;
      const problems = [];
      // Every page of a flow gets the scripted shell (relaying events to the flow's other
      // pages), and its console errors fail the flow.
      const preparePage = async (page, script) => {
        page.on('console', (m) => {
          // Chromium asks for /favicon.ico on its own; the page never does.
          if (m.type() !== 'error' || m.location().url.endsWith('/favicon.ico')) return;
          // A flow that provokes a refused request names the address it expects to fail.
          if (flow.expectFailedRequests?.some((part) => m.location().url.includes(part))) return;
          // A flow that feeds the page hostile markup names the policy directives it expects to
          // block it (the report is the browser refusing, not the page failing).
          if (flow.expectBlocked?.some((d) => blockedBy(m.text(), d))) return;
          if (flow.expectConsole?.some((part) => m.text().includes(part))) return;
          problems.push(`console: ${m.text()} ${m.location().url}`);
        });
        page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
        // Unless a flow says otherwise, the user has answered the name question and seen this
        // version's news, so no first-run dialog covers the page.
        const storage = flow.storage ?? {
          tesmera_onboarded: '1',
          tesmera_seen_version: '0.4.87',
        };
        await page.addInitScript({
          content: `${bundle}
for (const [k, v] of Object.entries(${JSON.stringify(storage)})) localStorage.setItem(k, v);\n__tesmeraScripted.installScriptedShell(${JSON.stringify(script ?? {})});
document.addEventListener('securitypolicyviolation', (e) =>
  console.error('policy violation: ' + e.violatedDirective + ' ' + e.blockedURI));
${flow.identity ? `${identity}\nwindow.__tesmeraIdentity = __tesmeraIdentity;` : ''}`,
        });
        return page;
      };
      const page = await preparePage(await context.newPage(), flow.script);
      // A flow with `clock` runs on Playwright's controlled clock from the first script on.
      if (flow.clock) await page.clock.install(flow.clock === true ? {} : flow.clock);
      try {
        await page.goto(`${origin}/${flow.hash ?? ''}`, { waitUntil: 'load' });
        const expectNotBlank = async (shown = page) => {
          const png = await shown.screenshot();
          const colours = await distinctColours(browser, png);
          if (colours < 2) throw new Error('screenshot is blank');
          return png;
        };
        await flow.check(page, {
          expectNotBlank,
          shot: async (name, shown = page) => {
            const png = await expectNotBlank(shown);
            if (!shots) return;
            await mkdir(shots, { recursive: true });
            await writeFile(join(shots, `${name}.png`), png);
          },
          expectSeeThrough: (shown = page) => expectSeeThrough(browser, shown),
          openPage: async ({ hash = '', script, viewport, device = false }) => {
            let home = context;
            if (device) devices.push((home = await newContext()));
            const other = await preparePage(await home.newPage(), script);
            if (viewport) await other.setViewportSize(viewport);
            await other.goto(`${origin}/${hash}`, { waitUntil: 'load' });
            return other;
          },
        });
        if (problems.length) throw new Error(problems.join('\n'));
        passed++;
        console.log(`ok   ${flow.name}`);
      } catch (error) {
        failed++;
        const message = [String(error?.message ?? error), ...problems].join('\n');
        console.log(`FAIL ${flow.name}\n     ${message.split('\n').join('\n     ')}`);
      } finally {
        for (const device of devices) await device.close();
        await context.close();
        await own?.close();
      }
    }
  } finally {
    await browser.close();
    await server.close();
  }
  console.log(`${passed} passed, ${failed} failed`);
  return failed === 0;
}

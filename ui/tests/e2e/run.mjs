// The page's browser flows against ui/dist (run `npm run build` first).
import { runFlows } from './harness.mjs';

const DATA_DIR = '/home/tester/.tesmera';

async function visible(page, selector) {
  await page.locator(selector).first().waitFor({ state: 'visible', timeout: 10_000 });
}

const flows = [
  {
    name: 'main window shows its title and the data folder',
    script: { label: 'main' },
    async check(page, t) {
      await visible(page, 'header:has-text("Tesmera")');
      await visible(page, `[data-testid="data-dir"]:has-text("${DATA_DIR}")`);
      if ((await page.title()) !== 'Tesmera') throw new Error(`title ${await page.title()}`);
      await t.expectNotBlank();
    },
  },
  {
    name: '#mini-recording shows the recording bar',
    script: { label: 'main' },
    hash: '#mini-recording',
    async check(page, t) {
      await visible(page, '[data-testid="mini-recording-bar"]');
      await t.expectNotBlank();
    },
  },
];

process.exitCode = (await runFlows(flows)) ? 0 : 1;

// The page's browser flows against ui/dist (run `npm run build` first).
import { runFlows } from './harness.mjs';

/* global window */

const DATA_DIR = '/home/tester/.tesmera';

async function visible(page, selector) {
  await page.locator(selector).first().waitFor({ state: 'visible', timeout: 10_000 });
}

const flows = [
  {
    name: 'main window lists the stored meetings and saves a project added from the sidebar',
    script: {
      label: 'main',
      dataFolder: {
        dataDir: DATA_DIR,
        meetings: [
          {
            id: 'm1',
            title: '週次定例',
            date: '2026-12-14T10:00:00+09:00',
            duration: '30:00',
            audioPath: '/out/meeting_1.wav',
            status: 'done',
            participants: [],
          },
          {
            id: 'm2',
            title: '顧客ヒアリング',
            date: '2026-12-15T14:00:00+09:00',
            duration: '45:00',
            audioPath: '/out/meeting_2.wav',
            status: 'done',
            participants: [],
          },
        ],
      },
    },
    async check(page, t) {
      await visible(page, 'header:has-text("Tesmera")');
      await visible(page, '[data-testid="meeting-list"] >> text=週次定例');
      await visible(page, '[data-testid="meeting-list"] >> text=顧客ヒアリング');
      if ((await page.title()) !== 'Tesmera') throw new Error(`title ${await page.title()}`);
      await page.getByLabel('プロジェクト名').fill('新規案件');
      await page.getByText('プロジェクトを追加').click();
      await visible(page, '[data-testid="sidebar"] >> text=新規案件');
      const saved = await page.evaluate(() =>
        window.__TESMERA__.calls
          .filter((c) => c.op === 'invoke' && c.args[0] === 'save_folders')
          .map((c) => c.args[1].folders.map((f) => f.name)),
      );
      if (JSON.stringify(saved) !== JSON.stringify([['新規案件']]))
        throw new Error(`save_folders calls ${JSON.stringify(saved)}`);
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

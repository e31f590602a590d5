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
  {
    name: 'a first start asks for the name, saves it, and asks nothing after a reload',
    script: { label: 'main', dataFolder: { dataDir: DATA_DIR, settings: {} } },
    storage: {},
    async check(page, t) {
      await visible(page, 'text=Tesmeraへようこそ');
      await t.expectNotBlank();
      await page.getByPlaceholder('例: 山田太郎').fill('山田');
      await page.getByRole('button', { name: 'はじめる' }).click();
      await page.waitForFunction(() =>
        window.__TESMERA__.calls.some((c) => c.op === 'invoke' && c.args[0] === 'save_settings'),
      );
      const saved = await page.evaluate(
        () =>
          window.__TESMERA__.calls.find((c) => c.op === 'invoke' && c.args[0] === 'save_settings')
            .args[1].settings,
      );
      if (saved.default_participants !== '山田') throw new Error(`saved ${JSON.stringify(saved)}`);
      await page.reload({ waitUntil: 'load' });
      await visible(page, '[data-testid="main-app"][data-settings-loaded="true"]');
      for (const text of ['Tesmeraへようこそ', 'Tesmeraが進化しました'])
        if (await page.getByText(text).count()) throw new Error(`"${text}" shown after reload`);
    },
  },
  {
    name: 'an update the user accepts downloads, installs and restarts in that order',
    script: {
      label: 'main',
      dataFolder: { dataDir: DATA_DIR },
      update: { version: '9.9.9' },
      dialogAnswers: { ask: [true] },
      answers: { was_mic_restart_launch: { value: false } },
    },
    async check(page, t) {
      await page.waitForFunction(() => window.__TESMERA__.calls.some((c) => c.op === 'restart'));
      const steps = await page.evaluate(() =>
        window.__TESMERA__.calls
          .filter((c) => c.op.startsWith('updater.') || c.op === 'restart' || c.op === 'dialog.ask')
          .map((c) => (c.op === 'dialog.ask' ? c.args[0] : c.op)),
      );
      const want = [
        'updater.check',
        'Tesmera v9.9.9 が利用可能です。\n今すぐアップデートしますか？',
        'updater.download',
        'updater.install',
        'restart',
      ];
      if (JSON.stringify(steps) !== JSON.stringify(want))
        throw new Error(`steps ${JSON.stringify(steps)}`);
      await t.expectNotBlank();
    },
  },
];

process.exitCode = (await runFlows(flows)) ? 0 : 1;

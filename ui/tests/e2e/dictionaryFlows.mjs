// Browser flows of the dictionary tools in the main window (run by run.mjs).

const DATA_DIR = '/home/tester/.tesmera';
const OUT = `${DATA_DIR}/output`;

const line = (speaker, text) => `${speaker}: ${text}\n`;

export const dictionaryFlows = [
  {
    name: 'a done meeting offers a recurring misrecognition, and "登録" puts it in the dictionary',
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
            audioPath: `${OUT}/meeting_1.wav`,
            transcriptPath: `${OUT}/transcript_1.txt`,
            status: 'done',
            participants: [],
          },
        ],
        // テスメラ is heard as テスマラ 5 times in 2 transcripts.
        files: {
          [`${OUT}/transcript_1.txt`]:
            line('SPEAKER_00', 'テスメラで録音します。').repeat(20) +
            line('SPEAKER_01', 'テスマラで録音しました。').repeat(3),
          [`${OUT}/transcript_2.txt`]:
            line('田中', 'テスメラの設定です。').repeat(5) +
            line('佐藤', 'テスマラの設定です。').repeat(2),
        },
        dictionary: { people: {}, terms: { テシメラ: 'テスメラ' } },
      },
    },
    async check(page, t) {
      await page.locator('[data-testid="meeting-list"] >> text=週次定例').first().click();
      const strip = page.getByTestId('dictionary-suggestion-banner');
      await strip.waitFor({ state: 'visible', timeout: 10_000 });
      const said = await strip.textContent();
      if (!said.includes('繰り返し出ている誤変換の候補が 1件 あります'))
        throw new Error(`strip: ${said}`);
      // The search ran in its worker.
      const worker = await page.evaluate(() =>
        performance.getEntriesByType('resource').some((e) => e.name.includes('searchWorker')),
      );
      if (!worker) throw new Error('the search worker was not loaded');
      await strip.getByRole('button', { name: '確認する' }).click();
      const dialog = page.getByTestId('dictionary-suggestions');
      await dialog.getByRole('button', { name: '登録' }).click();
      const registered = dialog.getByTestId('dictionary-registered');
      await registered.waitFor({ state: 'visible', timeout: 10_000 });
      await page.waitForFunction(() =>
        document
          .querySelector('[data-testid="dictionary-registered"]')
          ?.textContent.includes('過去の議事録'),
      );
      const text = await registered.textContent();
      const want =
        'テスマラ → テスメラ を登録しました。過去の議事録 2 本・5 箇所でこの形が出ていました。次回から直ります。';
      if (text !== want) throw new Error(`registered line: ${text}`);
      const updates = await page.evaluate(() =>
        window.__TESMERA__.calls
          .filter((c) => c.op === 'invoke' && c.args[0] === 'update_dictionary_term')
          .map((c) => c.args[1]),
      );
      if (JSON.stringify(updates) !== JSON.stringify([{ wrong: 'テスマラ', correct: 'テスメラ' }]))
        throw new Error(`update_dictionary_term calls ${JSON.stringify(updates)}`);
      await t.expectNotBlank();
    },
  },
];

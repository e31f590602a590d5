// The settings screen in the built page: the scripted shell for the native commands, the real
// backend client and identity kit against the fake backend for the account and connections.

import { invoked } from './flowChecks.mjs';

const DATA_DIR = '/home/tester/.tesmera';

async function visible(page, selector) {
  await page.locator(selector).first().waitFor({ state: 'visible', timeout: 10_000 });
}

/** The uid of the user the page's identity kit reports (after `signIn`). */
const signedInUid = (page) =>
  page.evaluate(async () => {
    const kit = window.__kit;
    await kit.stateReady();
    return new Promise((resolve) => {
      const stop = kit.onUserChanged((user) => {
        setTimeout(() => stop());
        resolve(user?.uid ?? null);
      });
    });
  });

// What the native side answers for the screen's own commands (JSON: the page gets it as is).
const answers = {
  get_launch_at_login: { value: false },
  set_launch_at_login: { value: null },
  meeting_detection_supported: { value: true },
  get_meeting_detection: { value: true },
  get_finish_notification: { value: true },
  get_auto_title: { value: true },
  get_audio_storage_info: { value: { total_bytes: 1572864, file_count: 3 } },
  check_dictionary_term: { value: '' },
  dictionary_impact: {
    value: { terms: 1, corrections: 4, voices: 0, transcripts: 2, monthly: [], top: [] },
  },
};

/** Flows of the settings screen; `signIn(page)` signs the page's account in. */
export function settingsFlows({ fake, script, signIn }) {
  return [
    {
      name: 'settings: a check with nothing to check against says so, a refused term in the screen',
      script: {
        label: 'main',
        dataFolder: { dataDir: DATA_DIR, dictionary: { people: {}, terms: {} } },
        // A development build without update settings, as the native updater answers it.
        updaterErrors: { check: 'development build: updates are installed by rebuilding' },
        answers: {
          ...answers,
          check_dictionary_term: { value: '誤認識の語が短すぎます' },
        },
      },
      // The settings screen's check reports the failure; the start-up check stays silent.
      expectConsole: ['Update check failed:'],
      async check(page, t) {
        const browserDialogs = [];
        page.on('dialog', (dialog) => {
          browserDialogs.push(dialog.message());
          void dialog.dismiss();
        });
        await page.getByTestId('sidebar').getByRole('button', { name: '設定' }).click();
        await visible(page, '[data-testid="settings-screen"]');
        await page.getByRole('button', { name: '議事録の精度', exact: true }).click();
        await page.getByRole('button', { name: '+ 追加' }).click();
        await page.getByPlaceholder('誤認識').last().fill('あ');
        await page.getByPlaceholder('正しい用語').last().fill('亜');
        await page.getByRole('button', { name: '辞書を保存' }).click();
        const refusal = page.getByRole('dialog', { name: '「あ → 亜」は登録できません。' });
        await refusal.getByText('誤認識の語が短すぎます').waitFor();
        await t.shot('settings-refused-term');
        await refusal.getByRole('button', { name: '閉じる' }).click();
        await refusal.waitFor({ state: 'detached' });

        await page.getByRole('button', { name: 'アプリ情報', exact: true }).click();
        await page.getByRole('button', { name: '更新を確認' }).click();
        await visible(page, '[data-testid="app-version"] >> text=· 確認できませんでした');
        if (await page.getByRole('button', { name: '開く', exact: true }).isEnabled())
          throw new Error('更新履歴「開く」 is enabled without a site address');
        await t.shot('settings-update-check');
        if (browserDialogs.length) throw new Error(`browser dialogs: ${browserDialogs}`);
      },
    },
    {
      name: 'settings: every section opens; a switch, a term and the Slack address are saved',
      script: {
        ...script,
        dataFolder: {
          dataDir: DATA_DIR,
          settings: { default_participants: '山田' },
          dictionary: { people: {}, terms: { テシメラ: 'テスメラ' } },
        },
        answers,
      },
      identity: true,
      before() {
        fake.authConfig = {
          auth_required: false,
          sync_enabled: false,
          share_links: true,
          notion_export: true,
          remote_mcp: true,
        };
      },
      async check(page, t) {
        await signIn(page);
        const uid = await signedInUid(page);
        if (!uid) throw new Error('nobody signed in');
        const state = fake.state(uid);
        state.notion = { connected: true, auto_export: false, workspace_name: '開発チーム' };
        state.connections = [{ client_id: 'ai-gpt', name: 'ChatGPT', host: 'chatgpt.com' }];
        await page.reload({ waitUntil: 'load' });

        await page.getByTestId('sidebar').getByRole('button', { name: '設定' }).click();
        await visible(page, '[data-testid="settings-screen"]');
        await visible(page, '[data-testid="account-email"]');
        await t.expectNotBlank();

        // Accuracy: a new term is saved beside the old one, for the signed-in account.
        await page.getByRole('button', { name: '議事録の精度', exact: true }).click();
        await visible(page, 'text=カスタム辞書');
        await page.getByRole('button', { name: '+ 追加' }).click();
        await page.getByPlaceholder('誤認識').last().fill('ぎじろく');
        await page.getByPlaceholder('正しい用語').last().fill('議事録');
        await page.getByRole('button', { name: '辞書を保存' }).click();
        await visible(page, 'text=辞書を保存しました');
        const saves = await invoked(page, 'save_dictionary_with_deletions');
        const want = [
          {
            dictionary: { people: {}, terms: { テシメラ: 'テスメラ', ぎじろく: '議事録' } },
            uid,
            people: [],
            terms: [],
          },
        ];
        if (JSON.stringify(saves) !== JSON.stringify(want))
          throw new Error(`dictionary saves ${JSON.stringify(saves)}`);
        await t.expectNotBlank();

        await page.getByRole('button', { name: 'データの管理', exact: true }).click();
        await visible(page, 'text=現在の使用量: 1.5 MB (3ファイル)');
        await t.expectNotBlank();

        // Integrations: Slack, Notion connected, and the ChatGPT connection of the account.
        await page.getByRole('button', { name: '連携', exact: true }).click();
        const slack = page.locator('[data-testid="service-row"][data-name="Slack"]');
        await slack.waitFor({ state: 'visible', timeout: 10_000 });
        await visible(page, 'text=接続中（開発チーム）');
        const chatgpt = page.locator('[data-testid="service-row"][data-name="ChatGPT"]');
        await chatgpt.getByText('接続中', { exact: true }).waitFor({ timeout: 10_000 });
        await slack.getByRole('textbox').fill('https://hooks.slack.com/services/T1/B1/abc');
        await visible(page, '[data-testid="save-bar"] >> text=未保存の変更があります');
        await page.getByRole('button', { name: '保存', exact: true }).click();
        await visible(page, '[data-testid="save-bar"] >> text=保存しました');
        const settings = (await invoked(page, 'save_settings')).map((a) => a.settings);
        const wantSettings = [
          {
            slack_webhook_url: 'https://hooks.slack.com/services/T1/B1/abc',
            default_participants: '山田',
            audio_source: 'system',
            audio_retention_days: 0,
          },
        ];
        if (JSON.stringify(settings) !== JSON.stringify(wantSettings))
          throw new Error(`save_settings ${JSON.stringify(settings)}`);
        await slack.getByText('設定済み').waitFor();
        await t.expectNotBlank();

        // App: the switch sends the opposite of what it showed.
        await page.getByRole('button', { name: 'アプリ情報', exact: true }).click();
        const login = page.getByRole('switch', { name: 'ログイン時に起動' });
        await login.click();
        await page.waitForFunction(
          () =>
            document.querySelector(
              '[role="switch"][aria-checked="true"][aria-label="ログイン時に起動"]',
            ) !== null,
        );
        const sent = await invoked(page, 'set_launch_at_login');
        if (JSON.stringify(sent) !== JSON.stringify([{ enabled: true }]))
          throw new Error(`set_launch_at_login ${JSON.stringify(sent)}`);
        await visible(page, 'text=会議が始まったら知らせる');
        await visible(page, '[data-testid="app-version"]');
        await t.expectNotBlank();

        await page.getByRole('button', { name: '‹ ホーム' }).click();
        await visible(page, '[data-testid="sidebar"]');
      },
    },
  ];
}

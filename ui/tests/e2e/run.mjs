// The page's browser flows against ui/dist (run `npm run build` first).
import { startFakeBackend } from '../fakes/backend.mjs';
import { connectionFlows } from './connectionFlows.mjs';
import { deployedFlows } from './deployedFlows.mjs';
import { dictionaryFlows } from './dictionaryFlows.mjs';
import { handOverSignInLink } from './flowChecks.mjs';
import { runFlows } from './harness.mjs';
import { settingsFlows } from './settingsFlows.mjs';
import { detailFlows } from './detailFlows.mjs';
import { minutesFlows, shareFlows } from './minutesFlows.mjs';
import { calendarFlows } from './calendarFlows.mjs';
import { recordingFlows } from './recordingFlows.mjs';
import { listFlows } from './listFlows.mjs';
import { syncFlows } from './syncFlows.mjs';
import { taskFlows } from './taskFlows.mjs';
import { windowFlows } from './windowFlows.mjs';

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
      await visible(page, '[data-testid="meeting-list"] >> text=週次定例');
      // In the shell the window manager's bar is the title bar: the page draws no second one.
      if (await page.locator('header:has-text("Tesmera")').count())
        throw new Error('the page draws a title row of its own');
      await visible(page, '[data-testid="meeting-list"] >> text=顧客ヒアリング');
      if ((await page.title()) !== 'Tesmera') throw new Error(`title ${await page.title()}`);
      await page.getByRole('button', { name: 'プロジェクトを追加' }).click();
      await page.getByPlaceholder('プロジェクト名').fill('新規案件');
      await page.getByPlaceholder('プロジェクト名').press('Enter');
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

// ---- processing an imported file ----

const processingAnswers = {
  transcribe_only: {
    value: {
      transcript: '[SPEAKER_00] おはようございます',
      transcript_path: `${DATA_DIR}/transcripts/asakai.txt`,
      speakers: [],
      transcribedLocally: false,
    },
  },
  summarize_transcript: {
    value: { summary: '## 概要\n朝会の要約', summary_path: `${DATA_DIR}/summaries/asakai.md` },
  },
  send_notification: { value: null },
  notify_meeting_finished: { value: null },
  compress_finished_audio: { value: '' },
  set_processing_count: { value: null },
  was_mic_restart_launch: { value: false },
  check_processing_online: { value: true },
};

const IMPORTED = 'C:\\rec\\朝会.m4a';

// The statuses the imported meeting had in the saved lists, repeats left out.
// Whether `seen` runs through `want` in order, from its first to its last, skipping none but
// statuses that lasted only while the save before them was under way (written with the next).
const savedInOrder = (seen, want, kept) => {
  let at = 0;
  for (const status of seen) {
    while (at < want.length && want[at] !== status) {
      if (kept.includes(want[at])) return false;
      at += 1;
    }
    if (at === want.length) return false;
    at += 1;
  }
  return seen[0] === want[0] && seen.at(-1) === want.at(-1) && kept.every((k) => seen.includes(k));
};

const savedStatuses = (page) =>
  page.evaluate(() =>
    window.__TESMERA__.calls
      .filter((c) => c.op === 'invoke' && /^save_meeting(s|_changes)$/.test(c.args[0]))
      .map((c) => (c.args[1].meetings ?? c.args[1].changed)[0]?.status)
      .filter((s, i, all) => s && s !== all[i - 1]),
  );

async function importFromEmptyState(page) {
  await visible(page, '[data-testid="empty-state"]');
  await page.getByText('音声ファイルを選択').click();
  await visible(page, '[data-testid="meeting-detail"] >> text=朝会');
}

flows.push(
  {
    name: 'a file imported from the empty state is processed to "done"',
    script: {
      label: 'main',
      dataFolder: { dataDir: DATA_DIR },
      dialogAnswers: { openFile: [IMPORTED] },
      answers: processingAnswers,
    },
    async check(page, t) {
      await importFromEmptyState(page);
      await page.waitForFunction(() =>
        window.__TESMERA__.calls.some(
          (c) => c.op === 'invoke' && c.args[0] === 'notify_meeting_finished',
        ),
      );
      const statuses = await savedStatuses(page);
      if (!savedInOrder(statuses, ['transcribing', 'summarizing', 'done'], []))
        throw new Error(`statuses ${JSON.stringify(statuses)}`);
      await t.expectNotBlank();
    },
  },
  {
    name: 'with the service offline an import waits as "pending" and resumes when online',
    script: {
      label: 'main',
      dataFolder: { dataDir: DATA_DIR },
      dialogAnswers: { openFile: [IMPORTED] },
      answers: processingAnswers,
    },
    clock: true,
    async check(page, t) {
      // The service answers "offline" until the flow says otherwise.
      await page.evaluate(() => {
        const shell = window.__TESMERA__;
        const scripted = shell.invoke.bind(shell);
        window.__offline = true;
        shell.invoke = (name, args) => {
          if (window.__offline && name === 'transcribe_only') {
            shell.calls.push({ op: 'invoke', args: [name, args] });
            return Promise.reject('OFFLINE_PENDING: processing service unreachable');
          }
          if (name === 'check_processing_online') {
            shell.calls.push({ op: 'invoke', args: [name, args] });
            return Promise.resolve(!window.__offline);
          }
          return scripted(name, args);
        };
      });
      await importFromEmptyState(page);
      await page.waitForFunction(() =>
        window.__TESMERA__.calls.some(
          (c) =>
            c.op === 'invoke' &&
            /^save_meeting(s|_changes)$/.test(c.args[0]) &&
            (c.args[1].meetings ?? c.args[1].changed)[0]?.status === 'pending',
        ),
      );
      await page.clock.runFor(2 * 60_000);
      const checks = await page.evaluate(
        () =>
          window.__TESMERA__.calls.filter(
            (c) => c.op === 'invoke' && c.args[0] === 'check_processing_online',
          ).length,
      );
      if (checks < 1) throw new Error('the retry loop never checked the service');
      let statuses = await savedStatuses(page);
      if (statuses.at(-1) !== 'pending') throw new Error(`statuses ${JSON.stringify(statuses)}`);
      await page.evaluate(() => {
        window.__offline = false;
        window.dispatchEvent(new Event('online'));
      });
      await page.waitForFunction(() =>
        window.__TESMERA__.calls.some(
          (c) => c.op === 'invoke' && c.args[0] === 'notify_meeting_finished',
        ),
      );
      statuses = await savedStatuses(page);
      const want = ['transcribing', 'pending', 'transcribing', 'summarizing', 'done'];
      if (!savedInOrder(statuses, want, ['pending']))
        throw new Error(`statuses ${JSON.stringify(statuses)}`);
      await t.expectNotBlank();
    },
  },
);

flows.push(...recordingFlows, ...windowFlows, ...detailFlows, ...minutesFlows);
flows.push(...listFlows);
flows.push(...dictionaryFlows);
flows.push(...taskFlows);
flows.push(...calendarFlows);

// ---- the real identity kit against the fake identity service ----

const fake = await startFakeBackend({ projectId: 'tesmera-test' });
const SITE = 'https://tesmera.example.com';
const EMAIL = 'hanako@example.com';
const identityScript = {
  label: 'main',
  config: {
    backendUrl: fake.origin,
    siteUrl: SITE,
    identity: {
      apiKey: fake.apiKey,
      authDomain: fake.authDomain,
      projectId: 'tesmera-test',
      appId: '1:1234567890:web:0123456789abcdef',
      emulatorUrl: fake.origin,
    },
  },
};

/* global __tesmeraIdentity */
// The kit's first report of the signed-in user after it is ready (null when nobody).
const reportedUser = (page) =>
  page.evaluate(async () => {
    const kit = (window.__kit ??= __tesmeraIdentity.createSdkIdentity());
    kit.initialise();
    await kit.stateReady();
    return new Promise((resolve) => {
      const stop = kit.onUserChanged((user) => {
        setTimeout(() => stop());
        resolve(user);
      });
    });
  });

const sentMails = () =>
  fake.requests.filter((r) => r.method === 'POST' && r.path.endsWith('accounts:sendOobCode'));
const tokenRefreshes = () =>
  fake.requests.filter((r) => r.method === 'POST' && r.path.endsWith('/v1/token'));

async function signInByMail(page, lifetimeSec) {
  if ((await reportedUser(page)) !== null) throw new Error('a user before signing in');
  const before = sentMails().length;
  await page.evaluate(
    ([email]) => window.__kit.sendSignInLink(email, __tesmeraIdentity.SIGN_IN_CONTINUE_URL),
    [EMAIL],
  );
  const sent = JSON.parse(sentMails()[before].body);
  const expected = {
    requestType: 'EMAIL_SIGNIN',
    email: EMAIL,
    continueUrl: `${SITE}/auth/callback.html`,
    canHandleCodeInApp: true,
  };
  for (const [key, value] of Object.entries(expected)) {
    if (sent[key] !== value) throw new Error(`sendOobCode ${key}: ${JSON.stringify(sent[key])}`);
  }
  const link = fake.mailbox.at(-1).link;
  fake.tokenLifetimeSec = lifetimeSec;
  const user = await page.evaluate(
    ([email, l]) => window.__kit.signInWithLink(email, l),
    [EMAIL, link],
  );
  if (user?.email !== EMAIL || !user.uid) throw new Error(`signed in as ${JSON.stringify(user)}`);
  return link;
}

flows.push(
  {
    name: 'identity kit: the mailed link signs in, tokens renew, a reload keeps the user',
    script: identityScript,
    identity: true,
    async check(page) {
      await signInByMail(page, 20);
      const refreshes = tokenRefreshes().length;
      const token = await page.evaluate(() => window.__kit.idToken());
      if (tokenRefreshes().length <= refreshes) throw new Error('a 20 s token was not renewed');
      if (typeof token !== 'string' || token.split('.').length !== 3) throw new Error('no token');
      fake.tokenLifetimeSec = 3600;
      await page.reload({ waitUntil: 'load' });
      const user = await reportedUser(page);
      if (user?.email !== EMAIL) throw new Error(`after reload: ${JSON.stringify(user)}`);
    },
  },
  {
    name: 'identity kit: sign-out clears the user and a used link is refused',
    script: identityScript,
    identity: true,
    expectFailedRequests: ['/accounts:signInWithEmailLink?'],
    async check(page) {
      const link = await signInByMail(page, 3600);
      await page.evaluate(() => window.__kit.signOut());
      if ((await page.evaluate(() => window.__kit.idToken())) !== null) {
        throw new Error('a token after sign-out');
      }
      await page.reload({ waitUntil: 'load' });
      if ((await reportedUser(page)) !== null) throw new Error('a user after sign-out');
      const refused = await page.evaluate(
        ([email, l]) =>
          window.__kit.signInWithLink(email, l).then(
            () => false,
            () => true,
          ),
        [EMAIL, link],
      );
      if (!refused) throw new Error('a used link signed in');
    },
  },
);

// ---- the gate: signing in through the page itself ----

const GATED = { auth_required: true, sync_enabled: true, share_links: true };
const gatedScript = { ...identityScript, dataFolder: { dataDir: DATA_DIR } };
const authConfigAsks = () => fake.requests.filter((r) => r.path === '/api/auth-config');

/** Mails a sign-in link as if the user had asked for one on another occasion. */
async function mailedLink(email) {
  const url = `${fake.origin}/identitytoolkit.googleapis.com/v1/accounts:sendOobCode?key=${fake.apiKey}`;
  const answer = await fetch(url, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({
      requestType: 'EMAIL_SIGNIN',
      email,
      continueUrl: `${SITE}/auth/callback.html`,
      canHandleCodeInApp: true,
    }),
  });
  if (!answer.ok) throw new Error(`sendOobCode ${answer.status}`);
  return fake.mailbox.at(-1).link;
}

async function afterSignIn(page, asksBefore) {
  await visible(page, 'text=ログインしました。');
  await page.getByRole('button', { name: 'はじめる' }).click();
  await visible(page, '[data-testid="main-area"]');
  if (await page.getByTestId('sign-in-screen').count()) throw new Error('gate still shown');
  const authed = authConfigAsks()
    .slice(asksBefore)
    .filter((r) => (r.headers.authorization ?? '').startsWith('Bearer '));
  if (authed.length === 0) throw new Error('/api/auth-config was not asked with the token');
}

flows.push(
  {
    name: 'gate: the mailed link, announced by the shell, signs in and opens the main view',
    script: gatedScript,
    before() {
      fake.authConfig = GATED;
    },
    async check(page, t) {
      await visible(page, '[data-testid="sign-in-screen"]');
      await t.expectNotBlank();
      if (await page.getByTestId('main-area').count()) throw new Error('main view under gate');
      await page.getByLabel('メールアドレス').fill(EMAIL);
      const mails = fake.mailbox.length;
      await page.getByRole('button', { name: 'ログイン用リンクを送る' }).click();
      await visible(page, 'text=メールを送りました。メール内のボタンをクリックしてください。');
      if (fake.mailbox.length !== mails + 1 || fake.mailbox.at(-1).email !== EMAIL)
        throw new Error('no mail to the address');
      const asksBefore = authConfigAsks().length;
      await handOverSignInLink(page, fake.mailbox.at(-1).link);
      await afterSignIn(page, asksBefore);
    },
  },
  {
    name: 'gate: a link kept before the page listened, pasted in its deep-link wrapping, signs in',
    script: gatedScript,
    async before() {
      fake.authConfig = GATED;
      const link = await mailedLink(EMAIL);
      this.script = {
        ...gatedScript,
        answers: { take_pending_auth_link: { value: link } },
      };
      this.link = link;
    },
    async check(page) {
      await visible(
        page,
        'text=ログインに使うメールアドレスを入力して、下の「このリンクでログイン」を押してください。',
      );
      await page.getByLabel('メールアドレス').fill(EMAIL);
      await page
        .getByPlaceholder('https://…')
        .fill(`tesmera://auth?link=${encodeURIComponent(this.link)}`);
      const asksBefore = authConfigAsks().length;
      await page.getByRole('button', { name: 'このリンクでログイン →' }).click();
      await afterSignIn(page, asksBefore);
    },
  },
);

// ---- the synchronisation mirror ----

flows.push(
  ...syncFlows({
    fake,
    script: identityScript,
    signIn: (page) => signInByMail(page, 3600),
  }),
);

// ---- access approval ----

flows.push(
  ...connectionFlows({
    fake,
    script: identityScript,
    signIn: (page) => signInByMail(page, 3600),
  }),
);

// ---- sharing a meeting ----

flows.push(
  ...shareFlows({
    fake,
    script: identityScript,
    signIn: (page) => signInByMail(page, 3600),
  }),
);

// ---- the settings screen ----

flows.push(
  ...settingsFlows({
    fake,
    script: identityScript,
    signIn: (page) => signInByMail(page, 3600),
  }),
);

// ---- sign-in as deployed: the program's own policy, no emulator ----

flows.push(...deployedFlows({ fake }));

try {
  // `node tests/e2e/run.mjs TEXT` runs only the flows whose name contains TEXT.
  const only = process.argv[2];
  const chosen = only ? flows.filter((f) => f.name.includes(only)) : flows;
  process.exitCode = (await runFlows(chosen, { connectSrc: [fake.origin] })) ? 0 : 1;
} finally {
  await fake.close();
}

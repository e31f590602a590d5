// Access approval in the built page: the real backend client and identity kit against the fake
// backend, with a signed-in user, and the shell keeping the request id of an "oauth" deep link.
const DATA_DIR = '/home/tester/.tesmera';
const REQUEST_ID = 'req_0123456789abcdefghijklmnopqrstuv';

async function visible(page, selector) {
  await page.locator(selector).first().waitFor({ state: 'visible', timeout: 10_000 });
}

function within(ms, promise, what) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`no ${what} within ${ms} ms`)), ms);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

/** Flows of the approval dialog; `signIn(page)` signs the page's account in. */
export function connectionFlows({ fake, script, signIn }) {
  return [
    {
      name: 'access approval: a kept request is asked about, approved, and the backend gets it',
      script: { ...script, dataFolder: { dataDir: DATA_DIR } },
      identity: true,
      before() {
        fake.authConfig = { auth_required: false, sync_enabled: true, share_links: true };
        fake.oauthRequests.set(REQUEST_ID, {
          id: REQUEST_ID,
          client_name: 'Assistant',
          host: 'assistant.example',
        });
      },
      async check(page, t) {
        await signIn(page);
        const asked = fake.requests.length;
        await page.reload({ waitUntil: 'load' });
        // The page knows its user once it asks for the configuration with the token.
        await within(
          15_000,
          fake.waitForRequest(
            (r) =>
              fake.requests.indexOf(r) >= asked &&
              r.path === '/api/auth-config' &&
              (r.headers.authorization ?? '').startsWith('Bearer '),
          ),
          'configuration asked with the token',
        );
        // As the shell does: keep the id until the page takes it, and announce it.
        await page.evaluate((id) => {
          const shell = window.__TESMERA__;
          const invoke = shell.invoke.bind(shell);
          let kept = id;
          shell.invoke = (name, args) => {
            if (name !== 'take_pending_oauth_request') return invoke(name, args);
            shell.calls.push({ op: 'invoke', args: [name, args ?? {}] });
            const answer = kept;
            kept = null;
            return Promise.resolve(answer);
          };
          shell.push('oauth-approve-request', null);
        }, REQUEST_ID);
        await visible(page, 'text=議事録の読み取りを許可しますか？');
        await visible(page, '[data-testid="oauth-client-name"] >> text=Assistant');
        await visible(page, 'text=assistant.example');
        await t.expectNotBlank();
        await page.getByRole('button', { name: '許可する', exact: true }).click();
        await visible(
          page,
          'text=許可しました。ブラウザに戻ると、Assistant との接続が完了しています。',
        );
        const decided = fake.requests.filter(
          (r) => r.method === 'POST' && r.path === '/api/oauth/requests/decide',
        );
        const bodies = decided.map((r) => JSON.parse(r.body));
        if (JSON.stringify(bodies) !== JSON.stringify([{ id: REQUEST_ID, approve: true }]))
          throw new Error(`decisions ${JSON.stringify(bodies)}`);
        if (fake.oauthRequests.has(REQUEST_ID)) throw new Error('the request is still open');
        await page.getByRole('button', { name: '閉じる', exact: true }).click();
        await page.getByTestId('oauth-approval').waitFor({ state: 'detached' });
      },
    },
  ];
}

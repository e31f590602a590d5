// The page as a deployment runs it: the policy and the bridge's config come from the program
// itself (tesmera-page-context) under a deployment's settings, with no identity emulator, so the
// identity kit talks to its own hosts. The browser's requests to any host off the loopback are
// routed here: the kit's hosts and the backend are answered by the fake backend (which speaks
// the kit's calls under "/<host>/..."), anything else is aborted. A request the policy refuses
// never reaches the route, and its violation fails the flow.
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { handOverSignInLink } from './flowChecks.mjs';

const repo = resolve(dirname(fileURLToPath(import.meta.url)), '../../..');
const DATA_DIR = '/home/tester/.tesmera';
const EMAIL = 'hanako@example.com';
const BACKEND = 'https://backend.tesmera.example.com';
const KIT_API = 'https://identitytoolkit.googleapis.com';
const KIT_TOKENS = 'https://securetoken.googleapis.com';
const LOOPBACK = new Set(['127.0.0.1', 'localhost', '[::1]']);

async function visible(page, selector) {
  await page.locator(selector).first().waitFor({ state: 'visible', timeout: 10_000 });
}

/**
 * {policy, config} as the program gives them to a window under `settings` (TESMERA_* names).
 * The program comes from TESMERA_PAGE_CONTEXT_BIN, else from the development build, brought up
 * to date first so that the policy is the sources' own.
 */
function pageContext(settings) {
  let bin = process.env.TESMERA_PAGE_CONTEXT_BIN;
  if (!bin) {
    const build = join(repo, 'target/debug');
    if (!existsSync(join(build, 'build.ninja')))
      throw new Error(`no configured build in ${build}: configure it first (see README)`);
    execFileSync('cmake', ['--build', build, '--target', 'tesmera-page-context'], {
      stdio: ['ignore', 'ignore', 'inherit'],
    });
    bin = join(build, 'tesmera-page-context');
  }
  return JSON.parse(execFileSync(bin, [], { env: { ...process.env, ...settings } }).toString());
}

/** Flows of the deployed configuration, answered by the fake backend `fake`. */
export function deployedFlows({ fake }) {
  // Every routed request: method, origin, path and whether it carried an ID token.
  const reached = [];
  const reachedAt = (origin, path) =>
    reached.filter((r) => r.method === 'POST' && r.origin === origin && r.path === path);

  return [
    {
      name: 'deployed: the sign-in link is sent and the token renewed through the kit’s own hosts',
      before() {
        reached.length = 0;
        fake.authConfig = { auth_required: true, sync_enabled: true, share_links: true };
        // Tokens this short are renewed on every use.
        fake.tokenLifetimeSec = 20;
        try {
          const { policy, config } = pageContext({
            TESMERA_BACKEND_URL: BACKEND,
            TESMERA_SITE_URL: 'https://tesmera.example.com',
            TESMERA_IDENTITY_API_KEY: fake.apiKey,
            TESMERA_IDENTITY_AUTH_DOMAIN: fake.authDomain,
            TESMERA_IDENTITY_PROJECT_ID: 'tesmera-test',
            TESMERA_IDENTITY_APP_ID: '1:1234567890:web:0123456789abcdef',
            TESMERA_IDENTITY_EMULATOR: '',
          });
          this.policy = policy;
          this.script = { label: 'main', dataFolder: { dataDir: DATA_DIR }, config };
        } catch (error) {
          this.policy = "default-src 'none'";
          this.setupError = error;
        }
      },
      async prepareContext(context) {
        await context.route(
          (url) => !LOOPBACK.has(url.hostname),
          async (route) => {
            const url = new URL(route.request().url());
            const request = route.request();
            reached.push({
              method: request.method(),
              origin: url.origin,
              path: url.pathname,
              bearer: (request.headers().authorization ?? '').startsWith('Bearer '),
            });
            let target;
            if (url.origin === BACKEND) target = `${fake.origin}${url.pathname}${url.search}`;
            else if (url.origin === KIT_API || url.origin === KIT_TOKENS)
              target = `${fake.origin}/${url.host}${url.pathname}${url.search}`;
            else return route.abort();
            await route.fulfill({ response: await route.fetch({ url: target }) });
          },
        );
      },
      // A connect-src violation anywhere in the flow fails it (harness.mjs).
      async check(page) {
        if (this.setupError) throw this.setupError;
        if (this.script.config.identity.emulatorUrl !== '') throw new Error('an emulator is set');
        await visible(page, '[data-testid="sign-in-screen"]');
        await page.getByLabel('メールアドレス').fill(EMAIL);
        await page.getByRole('button', { name: 'ログイン用リンクを送る' }).click();
        await visible(page, 'text=メールを送りました。メール内のボタンをクリックしてください。');
        if (reachedAt(KIT_API, '/v1/accounts:sendOobCode').length !== 1)
          throw new Error(`send-link requests: ${JSON.stringify(reached)}`);
        if (fake.mailbox.at(-1)?.email !== EMAIL) throw new Error('no mail to the address');

        await handOverSignInLink(page, fake.mailbox.at(-1).link);
        await visible(page, 'text=ログインしました。');
        if (reachedAt(KIT_API, '/v1/accounts:signInWithEmailLink').length !== 1)
          throw new Error(`sign-in requests: ${JSON.stringify(reached)}`);
        // The page asks for a token to fetch its configuration; a 20 s token is renewed.
        for (let i = 0; i < 100 && reachedAt(KIT_TOKENS, '/v1/token').length === 0; i++)
          await new Promise((r) => setTimeout(r, 100));
        if (reachedAt(KIT_TOKENS, '/v1/token').length === 0)
          throw new Error(`no token renewal: ${JSON.stringify(reached)}`);
        await page.getByRole('button', { name: 'はじめる' }).click();
        await visible(page, '[data-testid="main-area"]');
        const authed = reached.filter(
          (r) => r.origin === BACKEND && r.path === '/api/auth-config' && r.bearer,
        );
        if (authed.length === 0) throw new Error('/api/auth-config was not asked with the token');
        fake.tokenLifetimeSec = 3600;
      },
    },
  ];
}

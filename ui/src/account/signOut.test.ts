// @vitest-environment node
import { afterAll, beforeAll, expect, it, vi } from 'vitest';
import { startFakeBackend, type FakeBackend } from '../../tests/fakes/backend.mjs';
import { useScriptedShell } from '../../tests/support/scriptedShell';
import {
  authConfigNeedsRefresh,
  fetchAuthConfig,
  resetAuthConfigStateForTests,
} from '../backend/authConfig';
import { loadServices } from '../config/services';
import { setIdentityKit } from '../identity';
import { scriptedIdentity } from '../identity/scriptedIdentity';
import { signOut } from './signOut';

let fake: FakeBackend;
beforeAll(async () => {
  fake = await startFakeBackend();
});
afterAll(() => fake.close());

it.each(['ok', 'error'] as const)(
  'sign-out (kit answers %s) drops the cached configuration first; the next fetch is unauthed',
  async (outcome) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    useScriptedShell({ config: { backendUrl: fake.origin } });
    loadServices();
    resetAuthConfigStateForTests();
    const user = { uid: 'u1', email: 'hanako@example.com' };
    const kit = scriptedIdentity({
      user,
      token: { token: fake.issueToken(user.uid, user.email) },
      signOut: outcome,
    });
    kit.initialise();
    setIdentityKit(kit);
    fake.requests.length = 0;

    await fetchAuthConfig();
    expect(authConfigNeedsRefresh()).toBe(false);
    const cacheAtSignOut: boolean[] = [];
    const kitSignOut = kit.signOut;
    kit.signOut = () => {
      cacheAtSignOut.push(authConfigNeedsRefresh());
      kit.setUser(null);
      return kitSignOut();
    };

    await expect(signOut()).resolves.toBeUndefined();
    expect(cacheAtSignOut).toEqual([true]);
    await fetchAuthConfig();
    const asked = fake.requests.filter((r) => r.path === '/api/auth-config');
    expect(asked.map((r) => r.headers.authorization)).toEqual([expect.any(String), undefined]);
  },
);

import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { useScriptedShell } from '../../tests/support/scriptedShell';
import type { ServerConfiguration } from '../backend/authConfig';
import { setIdentityKit } from '../identity';
import { type IdentityScript, scriptedIdentity } from '../identity/scriptedIdentity';
import { ACCOUNT_TEXTS, AccountCard, SignOutControl } from './AccountCard';
import { SIGN_IN_TEXTS } from './SignInScreen';
import { CONFIG_RETRY_DELAYS_MS, startSignedInConfig } from './signedInConfig';

function kit(script: IdentityScript) {
  const k = scriptedIdentity(script);
  setIdentityKit(k);
  return k;
}

afterEach(() => {
  vi.useRealTimers();
});

describe('AccountCard', () => {
  it('says "確認中…" until the kit reports, or until 5 s have passed', async () => {
    vi.useFakeTimers();
    useScriptedShell();
    kit({ reportAfterMs: 'never' });
    render(<AccountCard />);
    expect(screen.getByText(ACCOUNT_TEXTS.title)).toBeInTheDocument();
    expect(screen.getByText(ACCOUNT_TEXTS.checking)).toBeInTheDocument();
    await act(() => vi.advanceTimersByTimeAsync(4_900));
    expect(screen.getByText(ACCOUNT_TEXTS.checking)).toBeInTheDocument();
    await act(() => vi.advanceTimersByTimeAsync(100));
    expect(screen.getByText(ACCOUNT_TEXTS.signedOut)).toBeInTheDocument();
    expect(screen.getByText(ACCOUNT_TEXTS.noAudio)).toBeInTheDocument();
  });

  it.each([
    ['hanako@example.com', 'hanako@example.com'],
    [null, '—'],
  ])('signed in with address %j shows %j', async (email, shown) => {
    useScriptedShell();
    kit({ user: { uid: 'u1', email } });
    render(<AccountCard />);
    expect(await screen.findByTestId('account-email')).toHaveTextContent(shown);
    expect(screen.getByText(ACCOUNT_TEXTS.email)).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: ACCOUNT_TEXTS.signIn })).toBeNull();
  });

  it('"ログイン" opens the dismissible sign-in screen; "あとで" closes it', async () => {
    useScriptedShell();
    kit({});
    render(<AccountCard />);
    fireEvent.click(await screen.findByRole('button', { name: ACCOUNT_TEXTS.signIn }));
    expect(screen.getByTestId('sign-in-screen')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: SIGN_IN_TEXTS.later }));
    expect(screen.queryByTestId('sign-in-screen')).toBeNull();
  });
});

describe('SignOutControl', () => {
  it('is absent while nobody is signed in', async () => {
    useScriptedShell();
    kit({});
    const view = render(<SignOutControl signOut={vi.fn()} />);
    await act(async () => {});
    expect(view.container).toBeEmptyDOMElement();
  });

  it('asks first; "キャンセル" keeps the user, "ログアウト" signs out', async () => {
    useScriptedShell();
    kit({ user: { uid: 'u1', email: 'hanako@example.com' } });
    const signOut = vi.fn().mockResolvedValue(undefined);
    render(<SignOutControl signOut={signOut} />);
    fireEvent.click(await screen.findByRole('button', { name: ACCOUNT_TEXTS.signOut }));
    expect(screen.getByText(ACCOUNT_TEXTS.confirm)).toBeInTheDocument();
    expect(screen.getByText(ACCOUNT_TEXTS.keeps)).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: ACCOUNT_TEXTS.cancel }));
    expect(screen.queryByText(ACCOUNT_TEXTS.confirm)).toBeNull();
    expect(signOut).not.toHaveBeenCalled();

    fireEvent.click(screen.getByRole('button', { name: ACCOUNT_TEXTS.signOut }));
    const dialog = screen.getByRole('dialog');
    fireEvent.click(
      [...dialog.querySelectorAll('button')].find((b) => b.textContent === ACCOUNT_TEXTS.signOut)!,
    );
    expect(signOut).toHaveBeenCalledTimes(1);
  });
});

describe('configuration after a sign-in', () => {
  const CONFIG: ServerConfiguration = {
    auth_required: false,
    sync_enabled: true,
    sync_primary: false,
    share_links: true,
    flags: {},
  };

  function run(answers: (ServerConfiguration | null)[] = [], needsRefresh = true) {
    vi.useFakeTimers();
    const t0 = Date.now();
    /** When (ms from the start) each refresh was tried. */
    const tries: number[] = [];
    const refresh = vi.fn(() => {
      tries.push(Date.now() - t0);
      return Promise.resolve(answers.shift() ?? null);
    });
    const fetch = vi.fn(() => Promise.resolve(CONFIG));
    const apply = vi.fn();
    const stop = startSignedInConfig({ refresh, needsRefresh: () => needsRefresh, fetch, apply });
    return { refresh, fetch, apply, stop, tries };
  }

  it('tries at once, then after 30, 120 and 300 s, and no more; "online" starts again', async () => {
    const { tries, apply } = run();
    await vi.advanceTimersByTimeAsync(1_000_000);
    expect(tries).toEqual([0, 30_000, 150_000, 450_000]);
    expect(CONFIG_RETRY_DELAYS_MS).toEqual([30_000, 120_000, 300_000]);
    tries.length = 0;
    window.dispatchEvent(new Event('online'));
    await vi.advanceTimersByTimeAsync(40_000);
    expect(tries).toEqual([1_000_000, 1_030_000]);
    expect(apply).not.toHaveBeenCalled();
  });

  it('signing out cancels the pending try', async () => {
    const { refresh, stop } = run();
    await vi.advanceTimersByTimeAsync(0);
    stop();
    window.dispatchEvent(new Event('online'));
    await vi.advanceTimersByTimeAsync(1_000_000);
    expect(refresh).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['an authed answer is applied', [null, CONFIG], true, 2, 0],
    ['an authed cache makes the cached one apply', [], false, 1, 1],
  ] as const)('%s', async (_name, answers, needs, tries, fetches) => {
    const { refresh, fetch, apply } = run([...answers], needs);
    await vi.advanceTimersByTimeAsync(1_000_000);
    expect(refresh).toHaveBeenCalledTimes(tries);
    expect(fetch).toHaveBeenCalledTimes(fetches);
    expect(apply).toHaveBeenCalledExactlyOnceWith(CONFIG);
    window.dispatchEvent(new Event('online'));
    await vi.advanceTimersByTimeAsync(0);
    expect(refresh).toHaveBeenCalledTimes(tries);
  });
});

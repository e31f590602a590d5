import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { scriptedShell } from '../../tests/support/scriptedShell';
import { setShellAdapter } from '../bridge';
import { loadServices } from '../config/services';
import { setIdentityKit } from '../identity';
import { type IdentityScript, scriptedIdentity } from '../identity/scriptedIdentity';
import { STORAGE_KEYS } from '../kit/storage';
import { SIGN_IN_TEXTS, SignInScreen, type SignInScreenProps } from './SignInScreen';
import { unwrapSignInLink } from './signInLink';

const LINK = 'https://id.example.com/__/auth/action?mode=signIn&oobCode=abc&lang=ja';
const LINK2 = 'https://id.example.com/__/auth/action?mode=signIn&oobCode=def&lang=ja';
const wrap = (l: string) => `tesmera://auth?link=${encodeURIComponent(l)}`;

it.each([
  [` ${LINK} `, LINK],
  [wrap(LINK), LINK],
  [wrap(wrap(LINK)), LINK],
  ['tesmera://auth?link=', 'tesmera://auth?link='],
  [
    `tesmera://other?link=${encodeURIComponent(LINK)}`,
    `tesmera://other?link=${encodeURIComponent(LINK)}`,
  ],
  ['   ', ''],
])('unwrapSignInLink(%j)', (text, expected) => {
  expect(unwrapSignInLink(text)).toBe(expected);
});

/**
 * A shell that keeps each sign-in link it announces, as the desktop shell does, until the page
 * takes it.
 */
function linkShell() {
  let kept: string | null = null;
  const shell = scriptedShell({
    config: { siteUrl: 'https://tesmera.example.com' },
    answers: {
      take_pending_auth_link: {
        run: () => {
          const link = kept;
          kept = null;
          return link;
        },
      },
    },
  });
  setShellAdapter(shell);
  loadServices();
  return {
    shell,
    keep(link: string) {
      kept = link;
    },
    deliver(link: string) {
      kept = link;
      act(() => shell.push('auth-link-received', link));
    },
    takes: () =>
      shell.calls.filter((c) => c.op === 'invoke' && c.args[0] === 'take_pending_auth_link').length,
  };
}

function open(kitScript: IdentityScript = {}, props: Partial<SignInScreenProps> = {}) {
  const kit = scriptedIdentity(kitScript);
  kit.initialise();
  setIdentityKit(kit);
  const onDone = vi.fn();
  const onSigningIn = vi.fn();
  const view = render(<SignInScreen onDone={onDone} onSigningIn={onSigningIn} {...props} />);
  const kitCalls = (op: string) => kit.calls.filter((c) => c.op === op).map((c) => c.args);
  return { kit, kitCalls, onDone, onSigningIn, view };
}

const step = () => screen.getByTestId('sign-in-screen').dataset.step;
const emailField = () => screen.getByLabelText('メールアドレス');
const sendButton = () =>
  screen.getByRole('button', { name: /ログイン用リンクを送る|リンクを再送する|処理中…/ });
const typeEmail = (value: string) => fireEvent.change(emailField(), { target: { value } });

afterEach(() => {
  vi.useRealTimers();
});

describe('sending a link', () => {
  it('sends nothing for a blank address or for Enter during a composition', async () => {
    linkShell();
    const { kitCalls } = open();
    typeEmail('   ');
    expect(sendButton()).toBeDisabled();
    fireEvent.keyDown(emailField(), { key: 'Enter' });
    typeEmail('hanako@example.com');
    fireEvent.keyDown(emailField(), { key: 'Enter', isComposing: true });
    fireEvent.keyDown(emailField(), { key: 'Enter', keyCode: 229 });
    await act(async () => {});
    expect(kitCalls('sendSignInLink')).toEqual([]);
    expect(step()).toBe('email');
  });

  it.each([
    ['ok', 'sent', 'hanako@example.com', null, SIGN_IN_TEXTS.resend],
    ['error', 'email', null, SIGN_IN_TEXTS.sendFailed, SIGN_IN_TEXTS.send],
  ] as const)('send %s -> %s', async (outcome, expected, stored, message, label) => {
    linkShell();
    const { kitCalls } = open({ send: outcome });
    typeEmail(' hanako@example.com ');
    fireEvent.keyDown(emailField(), { key: 'Enter' });
    expect(step()).toBe('working');
    expect(sendButton()).toHaveTextContent(SIGN_IN_TEXTS.working);
    await waitFor(() => expect(step()).toBe(expected));
    expect(kitCalls('sendSignInLink')).toEqual([
      ['hanako@example.com', 'https://tesmera.example.com/auth/callback.html'],
    ]);
    expect(localStorage.getItem(STORAGE_KEYS.pendingAuthEmail)).toBe(stored);
    if (message) expect(screen.getByText(message)).toBeInTheDocument();
    expect(sendButton()).toHaveTextContent(label);
    expect(screen.queryByText(SIGN_IN_TEXTS.sent) !== null).toBe(outcome === 'ok');
  });
});

describe('completing with a link', () => {
  it('a link without any address waits for one, then signs in with the remembered link', async () => {
    const links = linkShell();
    const { kitCalls, onDone } = open();
    await waitFor(() => expect(links.takes()).toBe(1));
    links.deliver(wrap(LINK));
    await waitFor(() => expect(step()).toBe('sent'));
    expect(screen.getByText(SIGN_IN_TEXTS.needAddress)).toBeInTheDocument();
    expect(screen.getByLabelText(SIGN_IN_TEXTS.pasteRemembered)).toHaveValue('');
    expect(kitCalls('signInWithLink')).toEqual([]);

    typeEmail('hanako@example.com');
    fireEvent.click(screen.getByRole('button', { name: SIGN_IN_TEXTS.useLink }));
    await waitFor(() => expect(step()).toBe('done'));
    expect(kitCalls('signInWithLink')).toEqual([['hanako@example.com', LINK]]);
    fireEvent.click(screen.getByRole('button', { name: SIGN_IN_TEXTS.start }));
    expect(onDone).toHaveBeenCalledTimes(1);
  });

  it('success forgets the stored address; the used link is taken, so a later screen finds none', async () => {
    localStorage.setItem(STORAGE_KEYS.pendingAuthEmail, 'hanako@example.com');
    const links = linkShell();
    const first = open();
    await waitFor(() => expect(links.takes()).toBe(1));
    links.deliver(LINK);
    await waitFor(() => expect(step()).toBe('done'));
    expect(links.takes()).toBe(2);
    expect(first.kitCalls('signInWithLink')).toEqual([['hanako@example.com', LINK]]);
    expect(first.onSigningIn.mock.calls).toEqual([[true]]);
    expect(localStorage.getItem(STORAGE_KEYS.pendingAuthEmail)).toBeNull();
    first.view.unmount();

    // After a sign-out, the account card opens the screen again.
    const second = open({}, { dismissible: true });
    await waitFor(() => expect(links.takes()).toBe(3));
    await act(async () => {});
    expect(step()).toBe('email');
    expect(second.kitCalls('signInWithLink')).toEqual([]);
    expect(screen.queryByText(SIGN_IN_TEXTS.linkFailed)).toBeNull();
  });

  it('a link kept from before the page listened completes at first show, pasted links unwrapped', async () => {
    localStorage.setItem(STORAGE_KEYS.pendingAuthEmail, 'hanako@example.com');
    const links = linkShell();
    links.keep(LINK);
    const { kitCalls } = open({ signIn: 'error' });
    await waitFor(() => expect(step()).toBe('sent'));
    expect(screen.getByText(SIGN_IN_TEXTS.linkFailed)).toBeInTheDocument();
    expect(screen.getByLabelText(SIGN_IN_TEXTS.pastePlain)).toBeInTheDocument();
    fireEvent.change(screen.getByPlaceholderText('https://…'), {
      target: { value: ` ${wrap(wrap(LINK2))} ` },
    });
    fireEvent.click(screen.getByRole('button', { name: SIGN_IN_TEXTS.useLink }));
    await waitFor(() => expect(kitCalls('signInWithLink')).toHaveLength(2));
    expect(kitCalls('signInWithLink')[1]).toEqual(['hanako@example.com', LINK2]);
  });

  it('ignores a second link during a completion and gives up after 20 s', async () => {
    vi.useFakeTimers();
    localStorage.setItem(STORAGE_KEYS.pendingAuthEmail, 'hanako@example.com');
    const links = linkShell();
    const { kitCalls, onSigningIn } = open({ signIn: 'hang' });
    await act(() => vi.advanceTimersByTimeAsync(0));
    links.deliver(LINK);
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(step()).toBe('working');
    expect(emailField()).toBeDisabled();
    links.deliver(LINK2);
    await act(() => vi.advanceTimersByTimeAsync(19_000));
    expect(kitCalls('signInWithLink')).toEqual([['hanako@example.com', LINK]]);
    expect(step()).toBe('working');
    await act(() => vi.advanceTimersByTimeAsync(1_000));
    expect(step()).toBe('sent');
    expect(screen.getByText(SIGN_IN_TEXTS.linkFailed)).toBeInTheDocument();
    expect(onSigningIn.mock.calls).toEqual([[true], [false]]);
  });
});

it.each([
  [false, false, true],
  [true, true, false],
])('dismissible %s: "あとで" %s, support line %s', (dismissible, later, support) => {
  linkShell();
  const { onDone } = open({}, { dismissible, note: '共有するにはログインしてください。' });
  expect(screen.getByText('共有するにはログインしてください。')).toBeInTheDocument();
  expect(screen.queryByText(/support@tesmera\.app/) !== null).toBe(support);
  const button = screen.queryByRole('button', { name: SIGN_IN_TEXTS.later });
  expect(button !== null).toBe(later);
  if (button) {
    fireEvent.click(button);
    expect(onDone).toHaveBeenCalled();
  }
});

import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { scriptedShell } from '../../tests/support/scriptedShell';
import { MainApp } from '../app/MainApp';
import type { MainAppServices } from '../app/mainAppServices';
import { DEFAULT_SERVER_CONFIGURATION, type ServerConfiguration } from '../backend/authConfig';
import { setShellAdapter } from '../bridge';
import { setIdentityKit } from '../identity';
import { type IdentityScript, scriptedIdentity } from '../identity/scriptedIdentity';
import { STORAGE_KEYS } from '../kit/storage';
import { UI_VERSION } from '../kit/whatsNew';
import { SIGN_IN_TEXTS } from './SignInScreen';
import { INVITATION_TEXTS } from './SignInInvitation';

const LINK = 'https://id.example.com/__/auth/action?mode=signIn&oobCode=abc';
const config = (extra: Partial<ServerConfiguration>): ServerConfiguration => ({
  ...DEFAULT_SERVER_CONFIGURATION,
  ...extra,
});

function start(opts: {
  config: Partial<ServerConfiguration>;
  kit?: IdentityScript;
  services?: Partial<MainAppServices>;
  storage?: Record<string, string>;
}) {
  for (const [k, v] of Object.entries(
    opts.storage ?? { [STORAGE_KEYS.onboarded]: '1', [STORAGE_KEYS.seenVersion]: UI_VERSION },
  ))
    localStorage.setItem(k, v);
  const shell = scriptedShell({
    dataFolder: { settings: { default_participants: '佐藤' } },
    answers: { take_pending_auth_link: { value: null } },
  });
  setShellAdapter(shell);
  const kit = scriptedIdentity(opts.kit ?? {});
  kit.initialise();
  setIdentityKit(kit);
  const services = {
    fetchAuthConfig: vi.fn(() => Promise.resolve(config(opts.config))),
    refreshAuthConfigForSignedInUser: vi.fn(() => Promise.resolve(config({}))),
    authConfigNeedsRefresh: vi.fn(() => false),
    probeGateLifted: vi.fn(() => Promise.resolve<false | null>(null)),
    ...opts.services,
  };
  render(<MainApp services={services} />);
  return { shell, kit, services };
}

const gate = () => screen.queryByTestId('sign-in-screen');

/** Hands the page the mailed link once the sign-in screen listens for it. */
async function deliverLink(shell: ReturnType<typeof scriptedShell>) {
  await waitFor(() => expect(shell.listening('auth-link-received')).toBe(true));
  act(() => shell.push('auth-link-received', LINK));
}

afterEach(() => {
  vi.useRealTimers();
});

describe('the gate', () => {
  it('stays through "done" until "はじめる", then the main view; the user is remembered', async () => {
    localStorage.setItem(STORAGE_KEYS.pendingAuthEmail, 'hanako@example.com');
    const { shell, services } = start({ config: { auth_required: true } });
    await waitFor(() => expect(gate()).not.toBeNull());
    expect(screen.queryByTestId('main-area')).toBeNull();
    expect(screen.queryByRole('button', { name: SIGN_IN_TEXTS.later })).toBeNull();

    await deliverLink(shell);
    await waitFor(() => expect(gate()?.dataset.step).toBe('done'));
    await waitFor(() => expect(services.refreshAuthConfigForSignedInUser).toHaveBeenCalled());
    expect(localStorage.getItem(STORAGE_KEYS.lastAuthUid)).toBe('uid-hanako@example.com');
    expect(gate()).not.toBeNull();

    fireEvent.click(screen.getByRole('button', { name: SIGN_IN_TEXTS.start }));
    expect(gate()).toBeNull();
    expect(screen.getByTestId('main-area')).toBeInTheDocument();
  });

  it('a failed sign-in leaves the gate up with the link message', async () => {
    localStorage.setItem(STORAGE_KEYS.pendingAuthEmail, 'hanako@example.com');
    const { shell } = start({ config: { auth_required: true }, kit: { signIn: 'error' } });
    await waitFor(() => expect(gate()).not.toBeNull());
    await deliverLink(shell);
    expect(await screen.findByText(SIGN_IN_TEXTS.linkFailed)).toBeInTheDocument();
    expect(gate()?.dataset.step).toBe('sent');
  });

  it('is lifted when the probe, every 60 s and not at once, finds sign-in no longer required', async () => {
    vi.useFakeTimers();
    vi.spyOn(document, 'hasFocus').mockReturnValue(true);
    const answers: (false | null)[] = [null, false];
    const probeGateLifted = vi.fn(() => Promise.resolve(answers.shift() ?? null));
    start({ config: { auth_required: true }, services: { probeGateLifted } });
    await act(() => vi.advanceTimersByTimeAsync(10));
    expect(gate()).not.toBeNull();
    expect(probeGateLifted).not.toHaveBeenCalled();
    await act(() => vi.advanceTimersByTimeAsync(60_000));
    expect(probeGateLifted).toHaveBeenCalledTimes(1);
    expect(gate()).not.toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(60_000));
    expect(gate()).toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(300_000));
    expect(probeGateLifted).toHaveBeenCalledTimes(2);
  });

  it('does not show for a signed-in user', async () => {
    start({ config: { auth_required: true }, kit: { user: { uid: 'u1', email: null } } });
    await screen.findByTestId('main-area');
    await act(async () => {});
    expect(gate()).toBeNull();
  });
});

describe('the invitation', () => {
  const seen = { [STORAGE_KEYS.onboarded]: '1', [STORAGE_KEYS.seenVersion]: UI_VERSION };
  it.each([
    ["what's new is open", { sync_enabled: true }, { [STORAGE_KEYS.onboarded]: '1' }],
    ['it was seen', { sync_enabled: true }, { ...seen, [STORAGE_KEYS.signInInviteSeen]: '1' }],
    ['sync is off', { sync_enabled: false }, seen],
  ])('is not shown when %s', async (_name, cfg, storage) => {
    start({ config: cfg, storage });
    await screen.findByTestId('main-area');
    await act(async () => {});
    expect(screen.queryByText(INVITATION_TEXTS.title)).toBeNull();
  });

  it('"あとで" closes it for good', async () => {
    start({ config: { sync_enabled: true } });
    expect(await screen.findByText(INVITATION_TEXTS.title)).toBeInTheDocument();
    for (const text of [INVITATION_TEXTS.text, INVITATION_TEXTS.note])
      expect(screen.getByText(text)).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: INVITATION_TEXTS.later }));
    expect(screen.queryByText(INVITATION_TEXTS.title)).toBeNull();
    expect(localStorage.getItem(STORAGE_KEYS.signInInviteSeen)).toBe('1');
  });

  it('its own sign-in keeps its screen until "はじめる"; a sign-in elsewhere closes it', async () => {
    localStorage.setItem(STORAGE_KEYS.pendingAuthEmail, 'hanako@example.com');
    const { shell, kit } = start({ config: { sync_enabled: true } });
    fireEvent.click(await screen.findByRole('button', { name: INVITATION_TEXTS.register }));
    expect(gate()).not.toBeNull();
    await deliverLink(shell);
    await waitFor(() => expect(gate()?.dataset.step).toBe('done'));
    fireEvent.click(screen.getByRole('button', { name: SIGN_IN_TEXTS.start }));
    expect(gate()).toBeNull();
    expect(localStorage.getItem(STORAGE_KEYS.signInInviteSeen)).toBe('1');

    // Signed out again, the invitation stays closed.
    act(() => kit.setUser(null));
    await act(async () => {});
    expect(screen.queryByText(INVITATION_TEXTS.title)).toBeNull();
  });

  it('closes when somebody signs in elsewhere', async () => {
    const { kit } = start({ config: { sync_enabled: true } });
    expect(await screen.findByText(INVITATION_TEXTS.title)).toBeInTheDocument();
    act(() => kit.setUser({ uid: 'u1', email: 'a@example.com' }));
    await waitFor(() => expect(screen.queryByText(INVITATION_TEXTS.title)).toBeNull());
    expect(localStorage.getItem(STORAGE_KEYS.signInInviteSeen)).toBeNull();
  });
});

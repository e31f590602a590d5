import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useScriptedShell } from '../../tests/support/scriptedShell';
import * as authConfig from '../backend/authConfig';
import * as client from '../backend/client';
import { setIdentityKit } from '../identity';
import { scriptedIdentity } from '../identity/scriptedIdentity';
import { AI_TEXTS, AiConnectionsPanel, lastUsedText } from './AiConnectionsPanel';
import { clearNotionState } from './notion';
import { NOTION_TEXTS, NotionDeliveryRow } from './NotionDeliveryRow';
import {
  AI_CONNECTIONS_UPDATED_EVENT,
  APPROVAL_TEXTS,
  OAuthApprovalDialog,
} from './OAuthApprovalDialog';
import { MeetingSharePopover, ProjectSharePopover } from './SharePopovers';

vi.mock('../backend/client', async (original) => ({
  ...(await original<typeof import('../backend/client')>()),
  listAiConnections: vi.fn(),
  revokeAiConnection: vi.fn(),
  getOAuthRequestInfo: vi.fn(),
  decideOAuthRequest: vi.fn(),
  getShareLink: vi.fn(),
  revokeShareLink: vi.fn(),
  getNotionStatus: vi.fn(),
  startNotionConnect: vi.fn(),
}));
vi.mock('../backend/authConfig', async (original) => ({
  ...(await original<typeof import('../backend/authConfig')>()),
  fetchServerFlag: vi.fn(),
  fetchShareLinksEnabled: vi.fn(),
}));

const mocked = vi.mocked;

beforeEach(() => {
  vi.resetAllMocks();
  mocked(authConfig.fetchServerFlag).mockResolvedValue(true);
  mocked(authConfig.fetchShareLinksEnabled).mockResolvedValue(true);
  clearNotionState();
});
afterEach(() => vi.useRealTimers());

const row = (name: string) =>
  screen.getAllByTestId('service-row').find((r) => r.getAttribute('data-name') === name)!;

describe('AI connections panel', () => {
  it('puts each connection on its row by name and host; the rest under the other services', async () => {
    useScriptedShell();
    mocked(client.listAiConnections).mockResolvedValue([
      { client_id: 'c1', name: 'OpenAI Codex', host: 'codex.example' },
      { client_id: 'c2', name: 'Foo', host: 'bar.example' },
      { client_id: 'c3', name: 'Assistant', host: 'grok.example', last_used_at: 'garbage' },
    ]);
    render(<AiConnectionsPanel />);
    await screen.findByText(AI_TEXTS.urlLabel);
    expect(within(row('ChatGPT')).getByText(AI_TEXTS.connected)).toBeInTheDocument();
    expect(within(row('ChatGPT')).getByRole('button', { name: AI_TEXTS.revoke })).toBeEnabled();
    expect(within(row('Grok')).getByText(AI_TEXTS.connected)).toBeInTheDocument();
    expect(within(row('Notion AI')).queryByText(AI_TEXTS.connected)).toBeNull();
    expect(within(row('その他の AI')).getByText(AI_TEXTS.copyUrl)).toBeInTheDocument();
    const others = screen.getByTestId('ai-other-connections');
    expect(others).toHaveTextContent(AI_TEXTS.others);
    expect(others).toHaveTextContent('Foo ・ 最後に使われた日時: まだ使われていません');
    expect(others).not.toHaveTextContent('Assistant');
  });

  it.each([
    [undefined, 'まだ使われていません'],
    ['garbage', '—'],
    [new Date(2026, 2, 4, 9, 5).toISOString(), '3月4日 09:05'],
  ])('last use %j reads %j', (at, text) => {
    expect(lastUsedText(at)).toBe(text);
  });

  it('with remote reading off shows only the header and the Claude desktop row', async () => {
    useScriptedShell();
    mocked(authConfig.fetchServerFlag).mockResolvedValue(false);
    render(<AiConnectionsPanel />);
    await waitFor(() => expect(screen.getByTestId('ai-connections').dataset.state).toBe('off'));
    expect(screen.getByText(AI_TEXTS.title)).toBeInTheDocument();
    expect(screen.getAllByTestId('service-row').map((r) => r.dataset.name)).toEqual([
      AI_TEXTS.claudeDesktop,
    ]);
    expect(client.listAiConnections).not.toHaveBeenCalled();
  });

  it('signed out: the sign-in line under the Claude desktop row', async () => {
    useScriptedShell();
    mocked(client.listAiConnections).mockRejectedValue(new Error('not-signed-in'));
    render(<AiConnectionsPanel />);
    expect(await screen.findByTestId('ai-signed-out')).toHaveTextContent(AI_TEXTS.signedOut);
    expect(screen.getAllByTestId('service-row')).toHaveLength(1);
  });

  it('revoking a row of two stops at the first failure, reloads and ends busy', async () => {
    const shell = useScriptedShell({ dialogAnswers: { ask: [true] } });
    mocked(client.listAiConnections).mockResolvedValue([
      { client_id: 'a', name: 'ChatGPT', host: 'chatgpt.example' },
      { client_id: 'b', name: 'OpenAI', host: 'openai.example' },
    ]);
    mocked(client.revokeAiConnection).mockRejectedValue(new Error('oauth:500'));
    vi.spyOn(console, 'error').mockImplementation(() => {});
    render(<AiConnectionsPanel />);
    await screen.findByText(AI_TEXTS.urlLabel);
    fireEvent.click(within(row('ChatGPT')).getByRole('button', { name: AI_TEXTS.revoke }));
    await waitFor(() => expect(client.listAiConnections).toHaveBeenCalledTimes(2));
    expect(client.revokeAiConnection).toHaveBeenCalledTimes(1);
    expect(client.revokeAiConnection).toHaveBeenCalledWith('a');
    const ask = shell.calls.find((c) => c.op === 'dialog.ask');
    expect(ask?.args).toEqual([
      'ChatGPT から、議事録が読めなくなります。',
      {
        title: '接続を解除しますか？',
        kind: 'warning',
        okLabel: '解除する',
        cancelLabel: 'やめる',
      },
    ]);
    await waitFor(() =>
      expect(within(row('ChatGPT')).getByRole('button', { name: AI_TEXTS.revoke })).toBeEnabled(),
    );
  });

  it('Claude desktop: set-up failure text as it comes; the guide asks for the manual set-up once', async () => {
    const shell = useScriptedShell({
      answers: {
        setup_claude_mcp: { error: 'Claude が見つかりません' },
        get_mcp_manual_config: {
          value: { binaryPath: '/opt/tesmera/mcp', configJson: '{"mcpServers":{}}' },
        },
      },
    });
    mocked(authConfig.fetchServerFlag).mockResolvedValue(false);
    render(<AiConnectionsPanel />);
    fireEvent.click(screen.getByRole('button', { name: AI_TEXTS.connectClaude }));
    expect(await screen.findByText('Claude が見つかりません')).toBeInTheDocument();
    for (let i = 0; i < 2; i++) {
      fireEvent.click(screen.getByRole('button', { name: `${AI_TEXTS.claudeDesktop}について` }));
      expect(
        await screen.findByText('claude mcp add tesmera -- "/opt/tesmera/mcp"'),
      ).toBeInTheDocument();
      fireEvent.click(screen.getByRole('button', { name: '閉じる' }));
    }
    const asked = shell.calls.filter((c) => c.args[0] === 'get_mcp_manual_config');
    expect(asked).toHaveLength(1);
  });
});

describe('Claude Code terminal line', () => {
  const snippet = (env: Record<string, string>) =>
    JSON.stringify({ mcpServers: { tesmera: { args: [], command: 'x', env } } }, null, 2);
  // The line must read the meetings the bundle and the snippet read: a copy on a data folder of
  // its own hands the server that folder, as the snippet does.
  it.each([
    [
      '/opt/tesmera/bin/tesmera-mcp',
      snippet({}),
      'claude mcp add tesmera -- "/opt/tesmera/bin/tesmera-mcp"',
    ],
    [
      '/home/me/tesmera/target/release/mcp/tesmera-mcp',
      snippet({ TESMERA_DATA_DIR: '/home/me/meetings/data' }),
      'claude mcp add tesmera -e TESMERA_DATA_DIR="/home/me/meetings/data" -- "/home/me/tesmera/target/release/mcp/tesmera-mcp"',
    ],
    // What a shell would expand or end the word at stays as written.
    [
      '/home/me/a "b"/tesmera-mcp',
      snippet({ TESMERA_DATA_DIR: '/home/me/$HOME `x` \\ data' }),
      'claude mcp add tesmera -e TESMERA_DATA_DIR="/home/me/\\$HOME \\`x\\` \\\\ data" -- "/home/me/a \\"b\\"/tesmera-mcp"',
    ],
    [
      '/opt/tesmera/bin/tesmera-mcp',
      '{',
      'claude mcp add tesmera -- "/opt/tesmera/bin/tesmera-mcp"',
    ],
  ])('for %s', async (binaryPath, configJson, line) => {
    useScriptedShell({ answers: { get_mcp_manual_config: { value: { binaryPath, configJson } } } });
    mocked(authConfig.fetchServerFlag).mockResolvedValue(false);
    render(<AiConnectionsPanel />);
    fireEvent.click(screen.getByRole('button', { name: `${AI_TEXTS.claudeDesktop}について` }));
    expect(await screen.findByText(line)).toBeInTheDocument();
  });
});

describe('access approval', () => {
  /** A shell that holds `id` until it is taken, as the native side does. */
  function useShellHolding(id: string | null) {
    let kept = id;
    return useScriptedShell({
      answers: {
        take_pending_oauth_request: {
          run: () => {
            const answer = kept;
            kept = null;
            return answer;
          },
        },
      },
    });
  }

  it.each([
    ['the backend forgot the request', () => Promise.resolve(null), APPROVAL_TEXTS.expired],
    [
      'nobody is signed in',
      () => Promise.reject(new Error('not-signed-in')),
      APPROVAL_TEXTS.signedOut,
    ],
    ['the backend fails', () => Promise.reject(new Error('oauth:500')), APPROVAL_TEXTS.failed],
  ])('when %s it says so', async (_, info, text) => {
    useShellHolding('req-1');
    mocked(client.getOAuthRequestInfo).mockImplementation(info);
    const onOpenChange = vi.fn();
    render(<OAuthApprovalDialog onOpenChange={onOpenChange} />);
    expect(await screen.findByText(text)).toBeInTheDocument();
    // The opening is reported from an effect, which may run after the text is drawn.
    await waitFor(() => expect(onOpenChange).toHaveBeenLastCalledWith(true));
    fireEvent.click(screen.getByRole('button', { name: APPROVAL_TEXTS.close }));
    expect(screen.queryByTestId('oauth-approval')).toBeNull();
    expect(onOpenChange).toHaveBeenLastCalledWith(false);
  });

  it('asks at the shell event, names the service as plain text, sends the approval once', async () => {
    const shell = useShellHolding(null);
    mocked(client.getOAuthRequestInfo).mockResolvedValue({
      client_name: '<b>Assistant</b>',
      host: 'assistant.example',
    });
    let decided!: () => void;
    mocked(client.decideOAuthRequest).mockImplementation(
      () => new Promise<void>((resolve) => (decided = resolve)),
    );
    const updated = vi.fn();
    window.addEventListener(AI_CONNECTIONS_UPDATED_EVENT, updated);
    render(<OAuthApprovalDialog />);
    await waitFor(() =>
      expect(shell.calls.filter((c) => c.args[0] === 'take_pending_oauth_request')).toHaveLength(1),
    );
    expect(screen.queryByTestId('oauth-approval')).toBeNull();

    useShellHolding('req-2');
    act(() => shell.push('oauth-approve-request', null));
    expect(await screen.findByText(APPROVAL_TEXTS.title)).toBeInTheDocument();
    expect(screen.getByTestId('oauth-client-name').textContent).toBe('<b>Assistant</b>');
    expect(screen.getByText(/assistant\.example/)).toBeInTheDocument();

    fireEvent.click(screen.getByRole('button', { name: APPROVAL_TEXTS.approve }));
    expect(screen.getByRole('button', { name: APPROVAL_TEXTS.approve })).toBeDisabled();
    expect(screen.getByRole('button', { name: APPROVAL_TEXTS.refuse })).toBeDisabled();
    fireEvent.click(screen.getByRole('button', { name: APPROVAL_TEXTS.refuse }));
    await act(async () => decided());
    expect(client.decideOAuthRequest).toHaveBeenCalledTimes(1);
    expect(client.decideOAuthRequest).toHaveBeenCalledWith('req-2', true);
    expect(
      await screen.findByText(APPROVAL_TEXTS.approved('<b>Assistant</b>')),
    ).toBeInTheDocument();
    expect(updated).toHaveBeenCalledTimes(1);
    window.removeEventListener(AI_CONNECTIONS_UPDATED_EVENT, updated);
  });
});

describe('project share button', () => {
  it('reads "共有中" as soon as it shows a link made elsewhere, and opens on it without asking again', async () => {
    useScriptedShell();
    const kit = scriptedIdentity({ user: { uid: 'u1', email: 'u1@example.com' } });
    setIdentityKit(kit);
    mocked(client.getShareLink).mockResolvedValue({ token: 't1', url: 'https://s.example/s/t1' });
    render(<ProjectSharePopover folder={{ id: 'f1', name: '案件A' }} meetingCount={3} />);
    const button = await screen.findByRole('button', { name: '共有中' });
    expect(button).toHaveAttribute('title', 'このプロジェクトは共有中です');
    expect(client.getShareLink).toHaveBeenCalledWith('f1', 'folder');
    fireEvent.click(button);
    expect(screen.getByLabelText('共有リンク')).toHaveValue('https://s.example/s/t1');
    expect(
      screen.getByText('これから追加する会議も、同じリンクに出ます（3件）。'),
    ).toBeInTheDocument();
    expect(client.getShareLink).toHaveBeenCalledTimes(1);
  });

  // The web view's own confirm would show the page's address and English buttons.
  it.each([
    { answer: 'キャンセル', revoked: null, box: true, note: null },
    { answer: 'outside', revoked: null, box: true, note: null },
    { answer: '無効にする', revoked: true, box: false, note: null },
    { answer: '無効にする', revoked: false, box: true, note: '無効にできませんでした。' },
  ])(
    'revoking asks in the page: $answer (server answers $revoked)',
    async ({ answer, revoked, box, note }) => {
      useScriptedShell();
      setIdentityKit(scriptedIdentity({ user: { uid: 'u1', email: 'u1@example.com' } }));
      mocked(client.getShareLink).mockResolvedValue({ token: 't1', url: 'https://s.example/s/t1' });
      if (revoked !== null) mocked(client.revokeShareLink).mockResolvedValue(revoked);
      const confirm = vi.spyOn(window, 'confirm');
      render(<ProjectSharePopover folder={{ id: 'f1', name: '案件A' }} meetingCount={3} />);
      fireEvent.click(await screen.findByRole('button', { name: '共有中' }));
      fireEvent.click(screen.getByRole('button', { name: 'リンクを無効にする' }));
      const dialog = screen.getByRole('dialog', {
        name: 'このリンクを無効にします。開いていた人は読めなくなります。',
      });
      if (answer === 'outside')
        fireEvent.mouseDown(screen.getByTestId('share-revoke-dialog-shade'));
      else fireEvent.click(within(dialog).getByRole('button', { name: answer }));
      await act(async () => {});
      expect(screen.queryByRole('dialog')).toBeNull();
      expect(confirm).not.toHaveBeenCalled();
      expect(mocked(client.revokeShareLink).mock.calls).toEqual(revoked === null ? [] : [['t1']]);
      expect(screen.queryByTestId('share-link-box') !== null).toBe(box);
      if (note) expect(screen.getByText(note)).toBeInTheDocument();
    },
  );

  it.each([
    [true, 'done', true],
    [false, 'done', false],
    [true, 'processing', false],
  ] as const)('share links %s, meeting %s: share button %s', async (on, status, shown) => {
    useScriptedShell();
    setIdentityKit(scriptedIdentity({ user: { uid: 'u1', email: 'u1@example.com' } }));
    mocked(authConfig.fetchShareLinksEnabled).mockResolvedValue(on);
    const meeting = {
      id: 'm1',
      title: '定例',
      date: '2026-12-14T10:00:00+09:00',
      duration: '30:00',
      audioPath: '/out/meeting_1.wav',
      status,
      participants: [],
    };
    render(<MeetingSharePopover meeting={meeting} folders={[]} />);
    await waitFor(() => expect(authConfig.fetchShareLinksEnabled).toHaveBeenCalled());
    await act(async () => {});
    expect(screen.queryByRole('button', { name: '共有' }) !== null).toBe(shown);
  });
});

describe('Notion delivery row', () => {
  it('is hidden without a state', async () => {
    useScriptedShell();
    mocked(authConfig.fetchServerFlag).mockResolvedValue(false);
    const { container } = render(<NotionDeliveryRow />);
    await waitFor(() => expect(authConfig.fetchServerFlag).toHaveBeenCalled());
    await act(async () => {});
    expect(container).toBeEmptyDOMElement();
  });

  it('waits for the connection every 3 s, gives up after 300 s and offers to connect again', async () => {
    vi.useFakeTimers();
    const shell = useScriptedShell();
    mocked(client.getNotionStatus).mockResolvedValue({ connected: false });
    mocked(client.startNotionConnect).mockResolvedValue('https://notion.example.com/oauth');
    const { unmount } = render(<NotionDeliveryRow />);
    await act(() => vi.advanceTimersByTimeAsync(0));
    fireEvent.click(screen.getByRole('button', { name: NOTION_TEXTS.connect }));
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(shell.calls).toContainEqual({
      op: 'openUrl',
      args: ['https://notion.example.com/oauth'],
    });
    expect(screen.getByText(NOTION_TEXTS.waiting)).toBeInTheDocument();
    expect(screen.getByRole('button', { name: NOTION_TEXTS.connect })).toBeDisabled();
    const asks = () => mocked(client.getNotionStatus).mock.calls.length;
    const before = asks();
    await act(() => vi.advanceTimersByTimeAsync(3_000));
    expect(asks()).toBe(before + 1);
    await act(() => vi.advanceTimersByTimeAsync(300_000));
    expect(asks()).toBe(before + 100);
    expect(screen.queryByText(NOTION_TEXTS.waiting)).toBeNull();
    expect(screen.getByRole('button', { name: NOTION_TEXTS.connect })).toBeEnabled();
    await act(() => vi.advanceTimersByTimeAsync(30_000));
    expect(asks()).toBe(before + 100);
    unmount();
  });

  it('stops waiting when the row goes', async () => {
    vi.useFakeTimers();
    useScriptedShell();
    mocked(client.getNotionStatus).mockResolvedValue({ connected: false });
    mocked(client.startNotionConnect).mockResolvedValue('https://notion.example.com/oauth');
    const { unmount } = render(<NotionDeliveryRow />);
    await act(() => vi.advanceTimersByTimeAsync(0));
    fireEvent.click(screen.getByRole('button', { name: NOTION_TEXTS.connect }));
    await act(() => vi.advanceTimersByTimeAsync(0));
    const asks = mocked(client.getNotionStatus).mock.calls.length;
    unmount();
    await act(() => vi.advanceTimersByTimeAsync(30_000));
    expect(mocked(client.getNotionStatus).mock.calls.length).toBe(asks);
  });
});

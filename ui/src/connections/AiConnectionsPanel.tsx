// The settings section that lets outside AI services read the minutes: the local server for the
// Claude desktop application, the remote address for every other service, and the services
// connected now, each of which can be cut off.
import { useCallback, useEffect, useState } from 'react';
import { fetchServerFlag } from '../backend/authConfig';
import { listAiConnections, revokeAiConnection } from '../backend/client';
import { invoke } from '../bridge';
import { ask } from '../bridge/dialog';
import { AI_SERVICE_PAGES, REMOTE_MCP_URL } from '../config/services';
import {
  CopyField,
  SectionHeader,
  ServiceRow,
  TextButton,
  useCopiedFlag,
} from '../settings/kit/SettingsKit';
import { type GuideKey, CLAUDE_MANUAL_TEXTS, guides, manualConfigDataDir } from './guides';
import { GuideView } from './GuideView';
import { AI_CONNECTIONS_UPDATED_EVENT } from './OAuthApprovalDialog';

export interface AiConnection {
  client_id: string;
  name: string;
  host: string;
  last_used_at?: string;
}

export const AI_TEXTS = {
  title: 'AI から議事録を読む',
  description: 'つないだ AI に「先週の会議で決まったことは？」のように聞けるようになります。',
  claudeDesktop: 'Claude（デスクトップアプリ）',
  claudeDesktopDescription: 'Claude のデスクトップアプリから、この PC の議事録を読みます。',
  connectClaude: 'Claude に接続',
  claudeDone: 'Claude の画面が開いたら「インストール」を押して完了です。',
  signedOut:
    'Grok・ChatGPT・Notion AI をつなぐには、ログインが必要です。設定の「アカウント」からログインしてください。',
  howTo:
    '下の AI も、それ以外の MCP に対応した AI も、つなぎ方は同じです。AI の設定の「コネクタ」や「MCP サーバー」にこの URL を貼り、 このアプリに出る「許可しますか？」で「許可する」を押すとつながります。',
  urlLabel: '接続先の URL（どの AI でも同じ）',
  connected: '接続中',
  revoke: '解除',
  copyUrl: 'URL をコピー',
  copiedUrl: 'コピーしました ✓',
  others: 'ほかにつながっているサービス',
  lastUsed: ' ・ 最後に使われた日時: ',
  neverUsed: 'まだ使われていません',
  badTime: '—',
  revokeTitle: '接続を解除しますか？',
  revokeQuestion: (name: string) => `${name} から、議事録が読めなくなります。`,
  revokeYes: '解除する',
  revokeNo: 'やめる',
} as const;

interface ServiceDef {
  name: string;
  words: readonly string[];
  description: string;
  guide: GuideKey;
}

export function serviceRows(): readonly ServiceDef[] {
  const host = AI_SERVICE_PAGES.claudeWebHost;
  return [
    {
      name: 'Claude（Web・スマホ）',
      words: ['claude'],
      description: `${host} のコネクタに Tesmera を追加します。スマホの Claude アプリからも使えます。`,
      guide: 'claudeweb',
    },
    {
      name: 'Grok',
      words: ['grok'],
      description: 'Grok のコネクタに Tesmera を追加します。',
      guide: 'grok',
    },
    {
      name: 'ChatGPT',
      words: ['chatgpt', 'openai', 'codex'],
      description: 'ChatGPT の MCP（開発者向けの設定）に Tesmera を追加します。',
      guide: 'chatgpt',
    },
    {
      name: 'Notion AI',
      words: ['notion'],
      description: 'Notion の「コネクト」に Tesmera を追加し、Notion AI から読みます。',
      guide: 'notion',
    },
    {
      name: 'その他の AI',
      words: [],
      description: 'MCP（リモート・HTTP）に対応した AI なら、同じ URL でつながります。',
      guide: 'other',
    },
  ];
}

/** Whether a connection belongs to a row: its lower-cased name + " " + host holds a row word. */
export function belongsTo(connection: AiConnection, words: readonly string[]): boolean {
  const text = `${connection.name ?? ''} ${connection.host ?? ''}`.toLowerCase();
  return words.some((word) => text.includes(word));
}

/** When a connection was last used, as the list shows it (local time). */
export function lastUsedText(lastUsedAt: string | undefined | null): string {
  if (lastUsedAt === undefined || lastUsedAt === null) return AI_TEXTS.neverUsed;
  const at = new Date(lastUsedAt);
  if (Number.isNaN(at.getTime())) return AI_TEXTS.badTime;
  const two = (n: number) => String(n).padStart(2, '0');
  return `${at.getMonth() + 1}月${at.getDate()}日 ${two(at.getHours())}:${two(at.getMinutes())}`;
}

function connectionsOf(list: unknown): AiConnection[] {
  if (!Array.isArray(list)) return [];
  return list
    .filter((c): c is Record<string, unknown> => typeof c === 'object' && c !== null)
    .map((c) => ({
      client_id: String(c.client_id ?? ''),
      name: typeof c.name === 'string' ? c.name : '',
      host: typeof c.host === 'string' ? c.host : '',
      last_used_at: typeof c.last_used_at === 'string' ? c.last_used_at : undefined,
    }));
}

type PanelState =
  | { kind: 'loading' }
  | { kind: 'off' }
  | { kind: 'signed-out' }
  | { kind: 'ready'; connections: AiConnection[] };

interface ManualConfig {
  binaryPath: string;
  configJson: string;
}

function CopyUrlButton() {
  const [copied, copy] = useCopiedFlag();
  return (
    <TextButton onClick={() => void copy(REMOTE_MCP_URL)}>
      {copied ? AI_TEXTS.copiedUrl : AI_TEXTS.copyUrl}
    </TextButton>
  );
}

export function AiConnectionsPanel() {
  const [state, setState] = useState<PanelState>({ kind: 'loading' });
  const [busy, setBusy] = useState(false);
  const [guide, setGuide] = useState<GuideKey | null>(null);
  const [manual, setManual] = useState<ManualConfig | null>(null);
  const [manualAsked, setManualAsked] = useState(false);
  const [claudeWorking, setClaudeWorking] = useState(false);
  const [claudeMessage, setClaudeMessage] = useState<string | null>(null);

  const load = useCallback(async () => {
    let next: PanelState;
    try {
      if (!(await fetchServerFlag('remote_mcp'))) next = { kind: 'off' };
      else next = { kind: 'ready', connections: connectionsOf(await listAiConnections()) };
    } catch (error) {
      const text = error instanceof Error ? error.message : String(error);
      next = text.includes('not-signed-in') ? { kind: 'signed-out' } : { kind: 'off' };
    }
    return next;
  }, []);

  useEffect(() => {
    let live = true;
    const reload = () => void load().then((next) => live && setState(next));
    reload();
    window.addEventListener(AI_CONNECTIONS_UPDATED_EVENT, reload);
    return () => {
      live = false;
      window.removeEventListener(AI_CONNECTIONS_UPDATED_EVENT, reload);
    };
  }, [load]);

  const openGuide = (key: GuideKey) => {
    setGuide(key);
    if (key === 'claude' && !manualAsked) {
      setManualAsked(true);
      invoke<ManualConfig>('get_mcp_manual_config')
        .then((answer) => {
          if (answer && typeof answer.binaryPath === 'string') setManual(answer);
        })
        .catch(() => {});
    }
  };

  const connectClaude = async () => {
    setClaudeWorking(true);
    setClaudeMessage(null);
    try {
      await invoke('setup_claude_mcp');
      setClaudeMessage(AI_TEXTS.claudeDone);
    } catch (error) {
      setClaudeMessage(error instanceof Error ? error.message : String(error));
    }
    setClaudeWorking(false);
  };

  const revoke = async (name: string, connections: readonly AiConnection[]) => {
    let yes = false;
    try {
      yes = await ask(AI_TEXTS.revokeQuestion(name), {
        title: AI_TEXTS.revokeTitle,
        kind: 'warning',
        okLabel: AI_TEXTS.revokeYes,
        cancelLabel: AI_TEXTS.revokeNo,
      });
    } catch {
      yes = false;
    }
    if (!yes) return;
    setBusy(true);
    try {
      for (const connection of connections) await revokeAiConnection(connection.client_id);
    } catch (error) {
      console.error('revokeAiConnection failed', error);
    }
    setState(await load());
    setBusy(false);
  };

  const rows = serviceRows();
  const matched = rows.filter((row) => row.words.length > 0);
  const connections = state.kind === 'ready' ? state.connections : [];
  const others = connections.filter((c) => !matched.some((row) => belongsTo(c, row.words)));

  return (
    <section data-testid="ai-connections" data-state={state.kind} className="space-y-2">
      <SectionHeader
        title={AI_TEXTS.title}
        description={AI_TEXTS.description}
        onInfo={() => openGuide('about')}
      />
      <ServiceRow
        name={AI_TEXTS.claudeDesktop}
        description={AI_TEXTS.claudeDesktopDescription}
        onInfo={() => openGuide('claude')}
        action={
          <button
            type="button"
            disabled={claudeWorking}
            onClick={() => void connectClaude()}
            className="rounded-md bg-blue-600 px-3 py-1 text-xs text-white disabled:opacity-50"
          >
            {AI_TEXTS.connectClaude}
          </button>
        }
      >
        {claudeMessage && (
          <p role="status" className="text-xs">
            {claudeMessage}
          </p>
        )}
      </ServiceRow>
      {state.kind === 'signed-out' && (
        <p data-testid="ai-signed-out" className="text-xs text-neutral-500">
          {AI_TEXTS.signedOut}
        </p>
      )}
      {state.kind === 'ready' && (
        <>
          <p className="text-xs text-neutral-600 dark:text-neutral-300">{AI_TEXTS.howTo}</p>
          <CopyField label={AI_TEXTS.urlLabel} value={REMOTE_MCP_URL} />
          {rows.map((row) => {
            const mine = connections.filter((c) => row.words.length > 0 && belongsTo(c, row.words));
            return (
              <ServiceRow
                key={row.name}
                name={row.name}
                description={row.description}
                onInfo={() => openGuide(row.guide)}
                badge={mine.length > 0 ? AI_TEXTS.connected : undefined}
                action={
                  mine.length > 0 ? (
                    <TextButton disabled={busy} onClick={() => void revoke(row.name, mine)}>
                      {AI_TEXTS.revoke}
                    </TextButton>
                  ) : (
                    <CopyUrlButton />
                  )
                }
              />
            );
          })}
          {others.length > 0 && (
            <div data-testid="ai-other-connections" className="pt-2">
              <h4 className="text-xs font-semibold">{AI_TEXTS.others}</h4>
              <ul className="mt-1 space-y-1">
                {others.map((c) => (
                  <li key={c.client_id} className="flex items-center gap-2 text-xs">
                    <span className="flex-1">
                      {c.name}
                      {AI_TEXTS.lastUsed}
                      {lastUsedText(c.last_used_at)}
                    </span>
                    <TextButton disabled={busy} onClick={() => void revoke(c.name, [c])}>
                      {AI_TEXTS.revoke}
                    </TextButton>
                  </li>
                ))}
              </ul>
            </div>
          )}
        </>
      )}
      {guide && (
        <GuideView guide={guides()[guide]} onClose={() => setGuide(null)}>
          {guide === 'claude' && manual && (
            <div className="space-y-2">
              <h4 className="text-xs font-semibold">{CLAUDE_MANUAL_TEXTS.heading}</h4>
              <CopyField
                label={CLAUDE_MANUAL_TEXTS.cliLabel}
                value={CLAUDE_MANUAL_TEXTS.cli(
                  manual.binaryPath,
                  manualConfigDataDir(manual.configJson),
                )}
              />
              <CopyField label={CLAUDE_MANUAL_TEXTS.jsonLabel} value={manual.configJson} />
            </div>
          )}
        </GuideView>
      )}
    </section>
  );
}

// The Notion row of the delivery settings: connect a workspace, export finished minutes on their
// own, open the database, disconnect.
import { useEffect, useRef, useState } from 'react';
import { disconnectNotion, setNotionAutoExport, startNotionConnect } from '../backend/client';
import { openUrl } from '../bridge';
import { ask } from '../bridge/dialog';
import { ServiceRow, TextButton } from '../settings/kit/SettingsKit';
import { NOTION_DELIVERY_GUIDE } from './guides';
import { GuideView, openInBrowser } from './GuideView';
import { announceNotionChange, getNotionState, type NotionStatus } from './notion';

export const NOTION_POLL_MS = 3_000;
export const NOTION_WAIT_LIMIT_MS = 300_000;

export const NOTION_TEXTS = {
  name: 'Notion',
  description: '議事録の要約を、Notion のデータベース「Tesmera 議事録」にためていきます。',
  connected: (workspace: string) => `接続中（${workspace || 'Notion'}）`,
  open: 'Notion で開く',
  autoExport: '議事録ができたら自動で書き出す',
  disconnect: '接続を解除',
  connect: 'Notion と接続',
  waiting:
    'ブラウザで Notion が開きます。議事録をためるページを 1 つ選んで「許可する」を押してください。',
  connectFailed: 'Notion の画面を開けませんでした。時間をおいてもう一度お試しください。',
  saveFailed: '設定を保存できませんでした。',
  disconnectQuestion:
    'これから作る議事録は Notion に書き出されなくなります。書き出し済みのページは Notion に残ります。',
  disconnectTitle: 'Notion との接続を解除しますか？',
  disconnectYes: '解除する',
  disconnectNo: 'やめる',
  disconnectFailed: '解除できませんでした。時間をおいてもう一度お試しください。',
} as const;

export function NotionDeliveryRow() {
  const [status, setStatus] = useState<NotionStatus | null>(null);
  const [busy, setBusy] = useState(false);
  const [waiting, setWaiting] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [guideOpen, setGuideOpen] = useState(false);
  const live = useRef(true);
  const pollTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  useEffect(() => {
    live.current = true;
    void getNotionState(false).then((s) => live.current && setStatus(s));
    return () => {
      live.current = false;
      clearTimeout(pollTimer.current);
    };
  }, []);

  const reread = async () => {
    const s = await getNotionState(true);
    if (live.current) setStatus(s);
  };

  const waitForConnection = (startedAt: number) => {
    pollTimer.current = setTimeout(() => {
      void getNotionState(true).then((s) => {
        if (!live.current) return;
        if (s?.connected) {
          setStatus(s);
          setWaiting(false);
          announceNotionChange();
        } else if (Date.now() - startedAt >= NOTION_WAIT_LIMIT_MS) {
          setWaiting(false);
        } else {
          waitForConnection(startedAt);
        }
      });
    }, NOTION_POLL_MS);
  };

  const connect = async () => {
    setError(null);
    setBusy(true);
    try {
      const url = await startNotionConnect();
      if (typeof url !== 'string' || url === '') throw new Error('no address');
      await openUrl(url);
      if (!live.current) return;
      setWaiting(true);
      waitForConnection(Date.now());
    } catch {
      if (live.current) setError(NOTION_TEXTS.connectFailed);
    } finally {
      if (live.current) setBusy(false);
    }
  };

  const toggleAutoExport = async (on: boolean) => {
    setError(null);
    setBusy(true);
    try {
      await setNotionAutoExport(on);
      announceNotionChange();
      await reread();
    } catch {
      if (live.current) setError(NOTION_TEXTS.saveFailed);
    }
    if (live.current) setBusy(false);
  };

  const disconnect = async () => {
    let yes = false;
    try {
      yes = await ask(NOTION_TEXTS.disconnectQuestion, {
        title: NOTION_TEXTS.disconnectTitle,
        kind: 'warning',
        okLabel: NOTION_TEXTS.disconnectYes,
        cancelLabel: NOTION_TEXTS.disconnectNo,
      });
    } catch {
      yes = false;
    }
    if (!yes) return;
    setError(null);
    setBusy(true);
    try {
      await disconnectNotion();
      announceNotionChange();
      await reread();
    } catch {
      if (live.current) setError(NOTION_TEXTS.disconnectFailed);
    }
    if (live.current) setBusy(false);
  };

  if (!status) return null;
  const connected = status.connected;
  return (
    <>
      <ServiceRow
        name={NOTION_TEXTS.name}
        description={NOTION_TEXTS.description}
        onInfo={() => setGuideOpen(true)}
        badge={connected ? NOTION_TEXTS.connected(status.workspace_name) : undefined}
        action={
          connected ? (
            <TextButton onClick={() => openInBrowser(status.database_url)}>
              {NOTION_TEXTS.open}
            </TextButton>
          ) : (
            <button
              type="button"
              disabled={busy || waiting}
              onClick={() => void connect()}
              className="rounded-md bg-blue-600 px-3 py-1 text-xs text-white disabled:opacity-50"
            >
              {NOTION_TEXTS.connect}
            </button>
          )
        }
      >
        {connected && (
          <div className="flex items-center gap-4 text-xs">
            <label className="flex items-center gap-1">
              <input
                type="checkbox"
                checked={status.auto_export}
                disabled={busy}
                onChange={(e) => void toggleAutoExport(e.currentTarget.checked)}
              />
              {NOTION_TEXTS.autoExport}
            </label>
            <TextButton disabled={busy} onClick={() => void disconnect()}>
              {NOTION_TEXTS.disconnect}
            </TextButton>
          </div>
        )}
        {!connected && waiting && <p className="text-xs">{NOTION_TEXTS.waiting}</p>}
        {error && (
          <p role="alert" className="text-xs text-red-600">
            {error}
          </p>
        )}
      </ServiceRow>
      {guideOpen && <GuideView guide={NOTION_DELIVERY_GUIDE} onClose={() => setGuideOpen(false)} />}
    </>
  );
}

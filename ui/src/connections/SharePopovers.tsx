// The share buttons of a meeting and of a project, their popovers and the link box they show.
import { useEffect, useState } from 'react';
import { useAuthUser } from '../account/authUser';
import { useSignInPrompt } from '../account/signInPrompt';
import { fetchShareLinksEnabled } from '../backend/authConfig';
import { revokeShareLink } from '../backend/client';
import { ModalFrame } from '../recording/ModalFrame';
import { useCopiedFlag } from '../settings/kit/SettingsKit';
import type { FolderData, MeetingData } from '../types/records';
import {
  findProjectLink,
  SHARE_TEXTS,
  type ShareLink,
  type ShareOutcome,
  shareMeeting,
  shareProject,
} from './shareLinks';

/** Whether sharing is offered: the sign-in state is known and the server has share links on. */
export function useShareLinksEnabled(): { enabled: boolean; signedIn: boolean } {
  const { user, ready } = useAuthUser();
  const [enabled, setEnabled] = useState(false);
  const uid = user?.uid;
  useEffect(() => {
    if (!ready) return;
    let live = true;
    fetchShareLinksEnabled()
      .then((on) => live && setEnabled(on))
      .catch(() => live && setEnabled(false));
    return () => {
      live = false;
    };
  }, [ready, uid]);
  return { enabled: ready && enabled, signedIn: user !== null };
}

/** Who can read it, the address, "コピー" and "リンクを無効にする". */
export function ShareLinkBox({
  link,
  explanation,
  onRevoked,
}: {
  link: ShareLink;
  explanation: readonly string[];
  onRevoked: () => void;
}) {
  const [copied, copy] = useCopiedFlag();
  const [message, setMessage] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  // The page's own question: the web view's confirm is titled with the page's address and has
  // English buttons.
  const [asking, setAsking] = useState(false);
  const revoke = async () => {
    setAsking(false);
    setBusy(true);
    setMessage(null);
    const ok = await revokeShareLink(link.token);
    setBusy(false);
    if (ok) onRevoked();
    else setMessage(SHARE_TEXTS.revokeFailed);
  };
  return (
    <div data-testid="share-link-box" className="space-y-2 text-xs">
      {explanation.map((line) => (
        <p key={line} className="text-neutral-600 dark:text-neutral-300">
          {line}
        </p>
      ))}
      <input
        readOnly
        aria-label="共有リンク"
        value={link.url}
        onFocus={(e) => e.currentTarget.select()}
        className="w-full rounded border border-neutral-300 bg-neutral-50 px-2 py-1 font-mono text-xs select-all dark:border-neutral-600 dark:bg-neutral-800"
      />
      <div className="flex items-center gap-3">
        <button
          type="button"
          onClick={() =>
            void copy(link.url).then((ok) => setMessage(ok ? null : SHARE_TEXTS.copyFailed))
          }
          className="rounded bg-blue-600 px-3 py-1 text-white"
        >
          {copied ? SHARE_TEXTS.copied : SHARE_TEXTS.copy}
        </button>
        <button
          type="button"
          disabled={busy}
          onClick={() => setAsking(true)}
          className="text-red-600 hover:underline disabled:text-neutral-400"
        >
          {SHARE_TEXTS.revoke}
        </button>
      </div>
      {message && <p role="alert">{message}</p>}
      {asking && (
        <ModalFrame
          labelledBy="share-revoke-question"
          testId="share-revoke-dialog"
          onOutside={() => setAsking(false)}
        >
          <p id="share-revoke-question" className="text-sm">
            {SHARE_TEXTS.revokeConfirm}
          </p>
          <div className="mt-4 flex justify-end gap-2">
            <button
              type="button"
              onClick={() => setAsking(false)}
              className="rounded-md border border-neutral-300 px-3 py-1 text-sm dark:border-neutral-600"
            >
              {SHARE_TEXTS.revokeNo}
            </button>
            <button
              type="button"
              onClick={() => void revoke()}
              className="rounded-md bg-red-600 px-3 py-1 text-sm font-semibold text-white hover:bg-red-700"
            >
              {SHARE_TEXTS.revokeYes}
            </button>
          </div>
        </ModalFrame>
      )}
    </div>
  );
}

interface PopoverState {
  open: boolean;
  busy: boolean;
  link: ShareLink | null;
  message: string | null;
}

const CLOSED: PopoverState = { open: false, busy: false, link: null, message: null };

/** The button, the popover and its messages; `run` makes or finds the link. */
function SharePopoverFrame({
  state,
  setState,
  run,
  explanation,
  label,
  title,
  accent,
}: {
  state: PopoverState;
  setState: (update: (s: PopoverState) => PopoverState) => void;
  run: () => Promise<ShareOutcome> | null;
  explanation: readonly string[];
  label: string;
  title?: string;
  accent?: boolean;
}) {
  const { user } = useAuthUser();
  const { openSignIn, signInPrompt } = useSignInPrompt();
  const openNow = () => {
    setState((s) => ({ ...s, open: true, message: null }));
    const pending = run();
    if (!pending) return;
    setState((s) => ({ ...s, busy: true }));
    void pending.then((outcome) =>
      setState((s) => ({
        ...s,
        busy: false,
        link: 'link' in outcome ? outcome.link : s.link,
        message: 'error' in outcome ? outcome.error : null,
      })),
    );
  };
  const press = () => {
    if (state.open) {
      setState((s) => ({ ...s, open: false }));
      return;
    }
    if (!user) {
      openSignIn({ after: (signedIn) => signedIn && openNow() });
      return;
    }
    openNow();
  };
  return (
    <div className="relative inline-block text-left">
      <button
        type="button"
        title={title}
        disabled={state.busy}
        onClick={press}
        className={`rounded-md border px-3 py-1 text-xs ${
          accent
            ? 'border-blue-600 bg-blue-50 text-blue-700 dark:bg-blue-950 dark:text-blue-300'
            : 'border-neutral-300 dark:border-neutral-600'
        }`}
      >
        {state.busy ? SHARE_TEXTS.working : state.open ? SHARE_TEXTS.close : label}
      </button>
      {state.open ? (
        <div
          data-testid="share-popover"
          className="absolute right-0 z-30 mt-2 w-80 space-y-2 rounded-lg border border-neutral-200 bg-white p-3 shadow-lg dark:border-neutral-700 dark:bg-neutral-900"
        >
          {state.link && (
            <ShareLinkBox
              link={state.link}
              explanation={explanation}
              onRevoked={() => setState(() => CLOSED)}
            />
          )}
          {state.message && (
            <p role="alert" className="text-xs">
              {state.message}
            </p>
          )}
        </div>
      ) : (
        state.message && (
          <p role="alert" className="mt-1 text-xs">
            {state.message}
          </p>
        )
      )}
      {signInPrompt}
    </div>
  );
}

/** The meeting's share button; shown for a done meeting while share links are on. */
export function MeetingSharePopover(props: {
  meeting: MeetingData;
  folders: readonly FolderData[];
}) {
  const { enabled } = useShareLinksEnabled();
  if (!enabled || props.meeting.status !== 'done') return null;
  // Another meeting starts afresh: closed, no link, no message.
  return <MeetingShare key={props.meeting.id} {...props} />;
}

function MeetingShare({
  meeting,
  folders,
}: {
  meeting: MeetingData;
  folders: readonly FolderData[];
}) {
  const [state, setState] = useState<PopoverState>(CLOSED);
  return (
    <SharePopoverFrame
      state={state}
      setState={setState}
      run={() => shareMeeting(meeting, folders)}
      explanation={[SHARE_TEXTS.meetingExplanation]}
      label={SHARE_TEXTS.share}
    />
  );
}

/** The project's share button; reads "共有中" as soon as a link made anywhere is known. */
export function ProjectSharePopover(props: { folder: FolderData; meetingCount: number }) {
  const { enabled, signedIn } = useShareLinksEnabled();
  if (!enabled) return null;
  // Another project starts afresh.
  return <ProjectShare key={props.folder.id} {...props} signedIn={signedIn} />;
}

function ProjectShare({
  folder,
  meetingCount,
  signedIn,
}: {
  folder: FolderData;
  meetingCount: number;
  signedIn: boolean;
}) {
  const [state, setState] = useState<PopoverState>(CLOSED);
  // Shown with someone signed in: is the project shared already (perhaps from another device)?
  useEffect(() => {
    if (!signedIn) return;
    let live = true;
    void findProjectLink(folder).then((link) => {
      if (live && link) setState((s) => ({ ...s, link }));
    });
    return () => {
      live = false;
    };
    // The folder's id is what is looked up; a new folder mounts a new button.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [signedIn]);
  const shared = state.link !== null;
  return (
    <SharePopoverFrame
      state={state}
      setState={setState}
      run={() => (state.link ? null : shareProject(folder))}
      explanation={[SHARE_TEXTS.projectExplanation, SHARE_TEXTS.projectLater(meetingCount)]}
      label={shared ? SHARE_TEXTS.shared : SHARE_TEXTS.share}
      title={shared ? SHARE_TEXTS.sharedHint : SHARE_TEXTS.shareHint}
      accent={shared}
    />
  );
}

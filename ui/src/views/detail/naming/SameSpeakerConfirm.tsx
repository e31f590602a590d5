// The same-person check: the chosen name already belongs to another speaker. Joining two
// different people cannot be undone by renaming, so the user hears (or reads) both first.
import { useEffect, useRef } from 'react';
import { isSpeakerLabel } from '../../../meetings/speakerLabel';
import type { ParticipantData } from '../../../types/records';
import { pickQuotes } from './speakerSamples';
import type { ClipPlayer } from './useClipPlayer';

export const PREVIEW_ERROR_TEXT = '試聴できませんでした。もう一度お試しください。';

/** How a participant is called in the check: its name, or "この話者" while it has none. */
export function speakerCallName(p: Pick<ParticipantData, 'name'>): string {
  return isSpeakerLabel(p.name) ? 'この話者' : p.name;
}

export interface SpeakerListenRowProps {
  participant: ParticipantData;
  player: ClipPlayer;
  transcript: string | null;
}

export function SpeakerListenRow({ participant: p, player, transcript }: SpeakerListenRowProps) {
  const label = speakerCallName(p);
  if (player.canListen(p)) {
    const playing = player.playingId === p.id;
    return (
      <button
        type="button"
        className="w-full rounded-md border border-neutral-300 px-2 py-1 text-left text-sm hover:bg-neutral-100 dark:border-neutral-600 dark:hover:bg-neutral-700"
        onClick={() => (playing ? player.stop() : player.play(p))}
      >
        {playing ? '停止' : `${label}の声を聞く`}
      </button>
    );
  }
  if (transcript === null)
    return <p className="text-xs">{`${label}が話したことを読み込んでいます…`}</p>;
  const quotes = pickQuotes([p.originalName, p.name], transcript, 2);
  if (quotes.length === 0) return <p className="text-xs">{`${label}（声の試聴なし）`}</p>;
  return (
    <div className="text-xs">
      <p className="font-medium">{`${label}が話したこと`}</p>
      <ul>
        {quotes.map((q) => (
          <li key={q}>「{q}」</li>
        ))}
      </ul>
    </div>
  );
}

export interface SameSpeakerConfirmProps {
  /** The chosen name. */
  name: string;
  participant: ParticipantData;
  /** The other participant that already bears the name. */
  holder: ParticipantData;
  canRediarize: boolean;
  player: ClipPlayer;
  transcript: string | null;
  onBack(): void;
  onConfirm(): void;
}

export function SameSpeakerConfirm(props: SameSpeakerConfirmProps) {
  const { name, participant, holder, player, transcript } = props;
  const card = useRef<HTMLDivElement>(null);
  useEffect(() => card.current?.focus(), []);
  const other = holder.name;
  // A side known only by its words cannot be judged before they have loaded.
  const waiting = transcript === null && [participant, holder].some((p) => !player.canListen(p));
  const error = player.previewErrorId;
  return (
    <div
      ref={card}
      role="alertdialog"
      aria-label={`「${name}」はほかの話者にも付いています`}
      tabIndex={-1}
      className="space-y-2 outline-none"
    >
      {other === name ? (
        <p className="text-sm">{`「${name}」はほかの話者にも付いています。同じ人ですか？`}</p>
      ) : (
        <>
          <p className="text-sm">{`「${name}」は ${other} にも付いています。同じ人ですか？`}</p>
          <p className="text-sm">{`まとめると「${other}」になります。`}</p>
        </>
      )}
      <p className="text-xs text-amber-700 dark:text-amber-400">
        {props.canRediarize
          ? '別の人をまとめてしまうと、名前を直すだけでは 2 人に戻せません (戻すには「話者を分け直す」が要ります)。'
          : '別の人をまとめてしまうと、あとから 2 人に戻せません。'}
      </p>
      <SpeakerListenRow participant={participant} player={player} transcript={transcript} />
      <SpeakerListenRow participant={holder} player={player} transcript={transcript} />
      {(error === participant.id || error === holder.id) && (
        <p className="text-xs text-red-600">{PREVIEW_ERROR_TEXT}</p>
      )}
      <div className="flex justify-end gap-2">
        <button
          type="button"
          className="rounded-md px-2 py-1 text-sm hover:bg-neutral-100 dark:hover:bg-neutral-700"
          onClick={props.onBack}
        >
          別の名前にする
        </button>
        <button
          type="button"
          className="rounded-md bg-blue-600 px-2 py-1 text-sm text-white disabled:opacity-50"
          disabled={waiting}
          onClick={props.onConfirm}
        >
          同じ人としてまとめる
        </button>
      </div>
    </div>
  );
}

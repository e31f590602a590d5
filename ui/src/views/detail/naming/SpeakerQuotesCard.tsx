// What a speaker said, for naming it when its voice cannot be played.

export interface SpeakerQuotesCardProps {
  /** Why there is no audio, when that is the reason. */
  note?: string;
  /** The speaker's quotes; null while the transcript is still loading. */
  quotes: readonly string[] | null;
}

export function SpeakerQuotesCard({ note, quotes }: SpeakerQuotesCardProps) {
  if (!note && quotes !== null && quotes.length === 0) return null;
  return (
    <div
      className="rounded-md bg-neutral-50 p-2 text-xs text-neutral-700 dark:bg-neutral-900 dark:text-neutral-300"
      data-testid="speaker-quotes"
    >
      {note && <p className="mb-1 text-neutral-500 dark:text-neutral-400">{note}</p>}
      {quotes === null ? (
        <p>話したことを読み込んでいます…</p>
      ) : (
        quotes.length > 0 && (
          <>
            <p className="mb-1 font-medium">話したこと</p>
            <ul className="space-y-1">
              {quotes.map((q) => (
                <li key={q}>「{q}」</li>
              ))}
            </ul>
          </>
        )
      )}
    </div>
  );
}

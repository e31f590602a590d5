// The participants editor of the meeting detail: one chip per distinct name; a chip opens a
// naming popover with suggestions, the speaker's voice or words, and the same-person check.
import { type ReactNode, useEffect, useMemo, useRef, useState } from 'react';
import { invoke } from '../../../bridge';
import { isImeComposing } from '../../../kit/platformFlags';
import { useWindowedList } from '../../../kit/windowedList';
import { WindowedItems } from '../../../kit/WindowedItems';
import {
  findNameHolder,
  isSameSpeakerName,
  normalizeSpeakerName,
} from '../../../meetings/SpeakerNameMatcher';
import { isSpeakerLabel } from '../../../meetings/speakerLabel';
import type { AppSettings, ParticipantData } from '../../../types/records';
import { PREVIEW_ERROR_TEXT, SameSpeakerConfirm } from './SameSpeakerConfirm';
import { SpeakerQuotesCard } from './SpeakerQuotesCard';
import { pickQuotes, type SpeakerSamples } from './speakerSamples';
import { useClipPlayer } from './useClipPlayer';

/** Where an applied name came from; written to the naming-event log. */
export type NamingSource = 'typed' | 'self' | 'candidate' | 'list' | 'past' | 'loose';

/** A row of the suggestion list: a registered profile or a name given in past meetings. */
export interface NamedSpeakerEntry {
  name: string;
  count: number;
  /** YYYY-MM-DD for a profile; empty for a past participant. */
  updatedAt: string;
}

export interface OpenRequest {
  id: string;
  nonce: number;
}

export interface SpeakerNamingPanelProps {
  /** One participant per distinct name; it stands for everyone bearing that name. */
  participants: readonly ParticipantData[];
  compact?: boolean;
  onUpdate(id: string, name: string): void;
  onRemove(id: string): void;
  /** The recording's local-file address; given only when its file exists. */
  audioUrl?: string | null;
  audioPath?: string | null;
  /** Kept the same object while unchanged: a new one drops a pending same-person check. */
  speakerSamples: SpeakerSamples;
  /** The transcript text, or null while it is not loaded. */
  transcript: string | null;
  /** Asks the detail view to load the transcript (true) or lets it go (false). */
  onNeedTranscript(need: boolean): void;
  noAudioNote?: string;
  headerAction?: ReactNode;
  canRediarize: boolean;
  openRequest?: OpenRequest | null;
}

interface Pending {
  name: string;
  source: NamingSource;
  holder: ParticipantData;
  /** What the check was made against; a change of either drops it. */
  basis: string;
  samples: SpeakerSamples;
}

interface Suggestions {
  profiles: NamedSpeakerEntry[];
  selfName: string;
  past: NamedSpeakerEntry[];
}

const NO_SUGGESTIONS: Suggestions = { profiles: [], selfName: '', past: [] };

function entries(answer: unknown): NamedSpeakerEntry[] {
  if (!Array.isArray(answer)) return [];
  return answer
    .filter((row) => row && typeof row === 'object' && typeof row.name === 'string')
    .map((row) => ({
      name: row.name as string,
      count: typeof row.count === 'number' ? row.count : 0,
      updatedAt: typeof row.updatedAt === 'string' ? row.updatedAt : '',
    }));
}

/** The first name of the settings' default participants, trimmed; empty when none. */
export function selfNameOf(settings: AppSettings | null | undefined): string {
  const names = settings?.default_participants;
  return typeof names === 'string' ? names.split(/[、,]/)[0].trim() : '';
}

async function loadSuggestions(): Promise<Suggestions> {
  const [profiles, settings, past] = await Promise.all([
    invoke('list_speaker_profiles').then(entries, () => []),
    invoke<AppSettings>('load_settings').then(selfNameOf, () => ''),
    invoke('list_named_participants').then(entries, () => []),
  ]);
  // Newest first; sort is stable, so equal dates keep the command's order.
  profiles.sort((a, b) => (a.updatedAt < b.updatedAt ? 1 : a.updatedAt > b.updatedAt ? -1 : 0));
  return { profiles, selfName: settings, past };
}

interface ListRow extends NamedSpeakerEntry {
  source: 'list' | 'past';
}

/** A row of the list with what the name filter compares, worked out once. */
interface IndexedRow {
  row: ListRow;
  normalized: string;
  lower: string;
}

/**
 * Profiles, then past participants that are not a name already listed. Worked out once per
 * opening: the names are normalised once each and looked up, not compared pairwise.
 */
export function suggestionRows(
  profiles: readonly NamedSpeakerEntry[],
  past: readonly NamedSpeakerEntry[],
): IndexedRow[] {
  const rows: IndexedRow[] = [];
  const names = new Set<string>();
  const normals = new Set<string>();
  const add = (entry: NamedSpeakerEntry, source: ListRow['source'], normalized: string) => {
    rows.push({ row: { ...entry, source }, normalized, lower: entry.name.toLowerCase() });
    names.add(entry.name);
    if (normalized !== '') normals.add(normalized);
  };
  for (const p of profiles) add(p, 'list', normalizeSpeakerName(p.name));
  for (const p of past) {
    const normalized = normalizeSpeakerName(p.name);
    if (names.has(p.name) || (normalized !== '' && normals.has(normalized))) continue;
    add(p, 'past', normalized);
  }
  return rows;
}

/** The rows whose name holds `query`, normalised or ignoring case. */
export function filterSuggestions(rows: readonly IndexedRow[], query: string): ListRow[] {
  const q = query.trim();
  const nq = normalizeSpeakerName(q);
  const lq = q.toLowerCase();
  return rows
    .filter((r) => nq === '' || r.normalized.includes(nq) || r.lower.includes(lq))
    .map((r) => r.row);
}

const basisOf = (participants: readonly ParticipantData[]) =>
  JSON.stringify(participants.map((p) => [p.id, p.name, p.originalName ?? null]));

function chipTitle(p: ParticipantData): string {
  if (p.noName) return '名前を付けない話者 (クリックで名前を付けられます)';
  if (p.originalName !== undefined && p.name !== p.originalName)
    return `元の表記: ${p.originalName}`;
  return 'クリックで名前を設定';
}

export function SpeakerNamingPanel(props: SpeakerNamingPanelProps) {
  const { participants, transcript, canRediarize } = props;
  const player = useClipPlayer({
    audioUrl: props.audioUrl,
    audioPath: props.audioPath,
    speakerSamples: props.speakerSamples,
  });
  const [openId, setOpenId] = useState<string | null>(null);
  const [filter, setFilter] = useState('');
  const [composing, setComposing] = useState(false);
  const [suggestions, setSuggestions] = useState<Suggestions>(NO_SUGGESTIONS);
  const [pendingState, setPending] = useState<Pending | null>(null);
  const loads = useRef(0);
  const openItem = useRef<HTMLLIElement>(null);

  // A pending check was made against these participants and samples; any change drops it.
  const basis = basisOf(participants);
  const [checkedAgainst, setCheckedAgainst] = useState({ basis, samples: props.speakerSamples });
  if (checkedAgainst.basis !== basis || checkedAgainst.samples !== props.speakerSamples) {
    setCheckedAgainst({ basis, samples: props.speakerSamples });
    setPending(null);
  }
  const pending =
    pendingState && pendingState.basis === basis && pendingState.samples === props.speakerSamples
      ? pendingState
      : null;
  const open = openId === null ? undefined : participants.find((p) => p.id === openId);
  const stop = player.stop;

  const close = () => {
    stop();
    setOpenId(null);
    setPending(null);
  };

  const openChip = (p: ParticipantData) => {
    stop();
    setPending(null);
    setOpenId(p.id);
    setFilter(isSpeakerLabel(p.name) ? '' : p.name);
    setComposing(false);
    const mine = ++loads.current;
    void loadSuggestions().then((loaded) => {
      if (loads.current === mine) setSuggestions(loaded);
    });
  };

  const apply = (p: ParticipantData, name: string, source: NamingSource) => {
    const candidates = p.ambiguousCandidates ?? [];
    const detail = {
      source,
      wasSuggested: Boolean(p.suggestedName),
      acceptedSuggestion: p.suggestedName !== undefined && name === p.suggestedName,
      listened: player.listened.has(p.id),
      candidate: candidates.indexOf(name),
    };
    invoke('log_naming_event', { kind: 'named', detail: JSON.stringify(detail) }).catch(() => {});
    props.onUpdate(p.id, name);
    close();
  };

  const choose = (p: ParticipantData, chosen: string, source: NamingSource) => {
    const name = chosen.trim();
    if (name === '' || name === p.name) return close();
    const holder = findNameHolder(participants, p.id, name);
    if (holder) {
      stop();
      setPending({ name, source, holder, basis, samples: props.speakerSamples });
      return;
    }
    apply(p, name, source);
  };

  const confirmSame = (p: ParticipantData, check: Pending) => {
    const again = findNameHolder(participants, p.id, check.name);
    if (!again || again.id !== check.holder.id || again.name !== check.holder.name) return close();
    apply(p, check.holder.name, check.source);
  };

  // Outside clicks and Escape close the popover; Escape in the check goes back to the list.
  const latest = useRef({ close, openChip, back: () => setPending(null), pending: false });
  useEffect(() => {
    latest.current = { close, openChip, back: () => setPending(null), pending: pending !== null };
  });
  const isOpen = open !== undefined;
  useEffect(() => {
    if (!isOpen) return;
    const onDown = (e: MouseEvent) => {
      // The open chip belongs to its popover: clicking it toggles rather than reopens.
      if (openItem.current && e.target instanceof Node && !openItem.current.contains(e.target))
        latest.current.close();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || isImeComposing(e)) return;
      if (latest.current.pending) latest.current.back();
      else latest.current.close();
    };
    document.addEventListener('mousedown', onDown);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('mousedown', onDown);
      document.removeEventListener('keydown', onKey);
    };
  }, [isOpen]);

  // Each new request of the detail view opens its participant's popover once.
  const seenNonce = useRef<number | null>(null);
  const request = props.openRequest;
  useEffect(() => {
    if (!request || request.nonce === seenNonce.current) return;
    const target = participants.find((p) => p.id === request.id);
    if (!target) return;
    seenNonce.current = request.nonce;
    latest.current.openChip(target);
  }, [request, participants]);

  // The transcript is wanted while a shown speaker can only be recognised by its words.
  const needTranscript =
    open !== undefined &&
    (!player.canListen(open) || (pending !== null && !player.canListen(pending.holder)));
  const onNeed = useRef(props.onNeedTranscript);
  useEffect(() => {
    onNeed.current = props.onNeedTranscript;
  });
  useEffect(() => onNeed.current(needTranscript), [needTranscript]);
  useEffect(() => () => onNeed.current(false), []);

  const distinctNames = new Set(participants.map((p) => p.name)).size;

  return (
    <section data-testid="speaker-naming-panel" className={props.compact ? 'text-xs' : 'text-sm'}>
      <div className="mb-2 flex items-center gap-2">
        <h3 className="font-semibold">参加者</h3>
        {canRediarize && distinctNames === 1 && (
          <span className="text-xs text-amber-700 dark:text-amber-400">
            話者が1人にまとまっています
          </span>
        )}
        {props.headerAction}
      </div>
      <ul className="flex flex-wrap gap-2">
        {participants.map((p) => (
          <li key={p.id} className="relative" ref={open?.id === p.id ? openItem : undefined}>
            <span
              className={`inline-flex items-center gap-1 rounded-full border px-2 py-0.5 ${
                p.noName
                  ? 'border-neutral-200 text-neutral-400 dark:border-neutral-700'
                  : 'border-neutral-300 dark:border-neutral-600'
              }`}
            >
              <button
                type="button"
                title={chipTitle(p)}
                onClick={() => (open?.id === p.id ? close() : openChip(p))}
              >
                {p.originalName !== undefined && p.name !== p.originalName && (
                  <span
                    aria-hidden="true"
                    data-testid="renamed-dot"
                    className="mr-1 inline-block h-1.5 w-1.5 rounded-full bg-blue-500 align-middle"
                  />
                )}
                {p.name}
              </button>
              <button
                type="button"
                title="参加者を削除"
                aria-label="参加者を削除"
                className="text-neutral-400 hover:text-red-600"
                onClick={() => props.onRemove(p.id)}
              >
                ×
              </button>
            </span>
            {open?.id === p.id && (
              <div
                role="dialog"
                aria-label={`${p.name} の名前`}
                className="absolute left-0 top-full z-30 mt-1 w-80 space-y-2 rounded-lg border border-neutral-200 bg-white p-3 shadow-lg dark:border-neutral-700 dark:bg-neutral-800"
              >
                {pending ? (
                  <SameSpeakerConfirm
                    name={pending.name}
                    participant={p}
                    holder={pending.holder}
                    canRediarize={canRediarize}
                    player={player}
                    transcript={transcript}
                    onBack={() => setPending(null)}
                    onConfirm={() => confirmSame(p, pending)}
                  />
                ) : (
                  <Popover
                    participant={p}
                    props={props}
                    player={player}
                    filter={filter}
                    setFilter={setFilter}
                    composing={composing}
                    setComposing={setComposing}
                    suggestions={suggestions}
                    choose={(name, source) => choose(p, name, source)}
                  />
                )}
              </div>
            )}
          </li>
        ))}
      </ul>
    </section>
  );
}

interface PopoverProps {
  participant: ParticipantData;
  props: SpeakerNamingPanelProps;
  player: ReturnType<typeof useClipPlayer>;
  filter: string;
  setFilter(text: string): void;
  composing: boolean;
  setComposing(on: boolean): void;
  suggestions: Suggestions;
  choose(name: string, source: NamingSource): void;
}

// A heavy user has hundreds of past names: past this many only the rows on screen are drawn.
const WINDOW_FROM_ROWS = 60;
const ESTIMATED_ROW_PX = 28;

function SuggestionRows({
  list,
  choose,
}: {
  list: readonly ListRow[];
  choose(name: string, source: NamingSource): void;
}) {
  const windowed = list.length > WINDOW_FROM_ROWS;
  const shown = useWindowedList<HTMLDivElement>(windowed ? list.length : 0, ESTIMATED_ROW_PX);
  const button = (r: ListRow, key?: string) => (
    <button key={key} type="button" className={rowClass} onClick={() => choose(r.name, r.source)}>
      <span>{r.name}</span>
      <span className="text-xs text-neutral-500">{`${r.count}回`}</span>
    </button>
  );
  if (!windowed) return list.map((r) => button(r, `${r.source}:${r.name}`));
  return (
    <WindowedItems
      window={shown}
      items={list}
      keyOf={(r) => `${r.source}:${r.name}`}
      render={(r) => button(r)}
    />
  );
}

const rowClass =
  'flex w-full items-center justify-between rounded px-2 py-1 text-left hover:bg-neutral-100 dark:hover:bg-neutral-700';
const tagClass = 'rounded bg-neutral-100 px-1 text-xs text-neutral-500 dark:bg-neutral-700';

function Popover({
  participant: p,
  props,
  player,
  filter,
  suggestions,
  choose,
  ...rest
}: PopoverProps) {
  const q = filter.trim();
  const samples = player.samplesFor(p);
  const sample = player.currentSample(p);
  const rows = useMemo(
    () => suggestionRows(suggestions.profiles, suggestions.past),
    [suggestions.profiles, suggestions.past],
  );
  const list = filterSuggestions(rows, q);
  const exact = list.some((r) => r.name === q);
  const loose = q !== '' && !exact ? list.find((r) => isSameSpeakerName(r.name, q)) : undefined;
  const candidates = (p.ambiguousCandidates ?? []).slice(0, 3);
  const self = suggestions.selfName;

  return (
    <>
      {player.canListen(p) ? (
        <div className="space-y-1">
          <div className="flex items-center gap-2">
            <button
              type="button"
              className="rounded-md border border-neutral-300 px-2 py-1 dark:border-neutral-600"
              onClick={() => (player.playingId === p.id ? player.stop() : player.play(p))}
            >
              {player.playingId === p.id ? '停止' : 'この人の声を聞く'}
            </button>
            {samples.length >= 2 && (
              <span className="text-xs text-neutral-500">{`${(player.indexOf(p.id) % samples.length) + 1}/${samples.length}`}</span>
            )}
          </div>
          {player.previewErrorId === p.id && (
            <p className="text-xs text-red-600">{PREVIEW_ERROR_TEXT}</p>
          )}
          {sample?.text && (
            <p className="text-xs text-neutral-600 dark:text-neutral-300">「{sample.text}」</p>
          )}
          {samples.length >= 2 && (
            <button
              type="button"
              className="text-xs text-blue-600"
              onClick={() => player.playNext(p)}
            >
              別の部分を聞く
            </button>
          )}
        </div>
      ) : (
        <SpeakerQuotesCard
          note={props.noAudioNote}
          quotes={
            props.transcript === null
              ? null
              : pickQuotes([p.originalName, p.name], props.transcript, 3)
          }
        />
      )}
      <input
        autoFocus
        className="w-full rounded-md border border-neutral-300 px-2 py-1 dark:border-neutral-600 dark:bg-neutral-900"
        placeholder="名前を入力して絞り込み"
        value={filter}
        onChange={(e) => rest.setFilter(e.target.value)}
        onCompositionStart={() => rest.setComposing(true)}
        onCompositionEnd={() => rest.setComposing(false)}
        onKeyDown={(e) => {
          if (e.key !== 'Enter' || rest.composing || isImeComposing(e)) return;
          e.preventDefault();
          if (q !== '') choose(q, 'typed');
        }}
      />
      <div className="max-h-64 space-y-1 overflow-y-auto">
        {self !== '' && q === '' && p.name !== self && (
          <button type="button" className={rowClass} onClick={() => choose(self, 'self')}>
            <span>{self}</span>
            <span className={tagClass}>自分</span>
          </button>
        )}
        {q === '' && candidates.length > 0 && (
          <>
            <p className="text-xs text-neutral-500">
              声が似ている登録済みの人 (確信が持てないため自動設定していません)
            </p>
            {candidates.map((c) => (
              <button
                key={c}
                type="button"
                className={rowClass}
                onClick={() => choose(c, 'candidate')}
              >
                <span>{c}</span>
                <span className={tagClass}>候補</span>
              </button>
            ))}
          </>
        )}
        {list.length > 0 ? (
          <>
            <p className="text-xs text-neutral-500">登録済みの話者から選ぶ</p>
            <SuggestionRows list={list} choose={choose} />
          </>
        ) : (
          <p className="text-xs text-neutral-500">
            {suggestions.profiles.length === 0
              ? '登録済みの話者はまだいません'
              : '一致する登録済みの話者がいません'}
          </p>
        )}
        {loose && (
          <button type="button" className={rowClass} onClick={() => choose(loose.name, 'loose')}>
            {`「${loose.name}」として登録済みです — この名前を使う`}
          </button>
        )}
        {q !== '' && !exact && (
          <button
            type="button"
            className={`${rowClass} ${loose ? 'text-neutral-400' : 'text-blue-600'}`}
            onClick={() => choose(q, 'typed')}
          >
            {`＋「${q}」を新しい話者として登録`}
          </button>
        )}
      </div>
    </>
  );
}

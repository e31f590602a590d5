// The finishing card of a finished meeting: name the last speakers, put a first word in the
// dictionary, tick a first promise. Items that get done stay a moment struck through, and a card
// emptied by the user's work closes itself for that meeting.
import { useEffect, useState } from 'react';
import { invoke } from '../../../bridge';
import type { MeetingData, ParticipantData } from '../../../types/records';
import {
  addDismissed,
  type ChecklistItem,
  checklistItems,
  countUnnamedSpeakers,
  dictionaryIsEmpty,
  isChecklistOff,
  readDismissed,
  switchChecklistOff,
} from './finishingChecklist';

export const FADE_MS = 900;
export const DICT_POLL_MS = 4000;
export const DICT_HINT_MS = 10 * 60 * 1000;
const ORDER: ChecklistItem[] = ['names', 'dict', 'promise'];
export const DICT_HINT =
  '文字起こしの行をクリックして直すと、辞書に登録するかを聞かれます。登録した言葉は、次の録音から自動で直ります。';

export interface FinishingChecklistProps {
  meeting: MeetingData;
  participants: readonly ParticipantData[];
  doneMeetingsCount: number;
  hasSpeakerSamples: boolean;
  onNames(): void;
  onOpenTranscript(): void;
  onActionItems(): void;
}

function readDictionary(): Promise<boolean | null> {
  return invoke('load_dictionary').then(dictionaryIsEmpty, (error) => {
    console.error('load_dictionary failed', error);
    return null;
  });
}

interface Track {
  id: string;
  prev: ChecklistItem[];
  fading: ChecklistItem[];
  hadItems: boolean;
  closed: boolean;
  dict: boolean | null;
  hint: boolean;
}

const freshTrack = (id: string, items: ChecklistItem[]): Track => ({
  id,
  prev: items,
  fading: [],
  hadItems: items.length > 0,
  closed: readDismissed().includes(id),
  dict: null,
  hint: false,
});

const same = (a: readonly ChecklistItem[], b: readonly ChecklistItem[]) =>
  a.length === b.length && a.every((x, i) => x === b[i]);

export function FinishingChecklist(props: FinishingChecklistProps) {
  const { meeting, participants } = props;
  const id = meeting.id;
  const [off, setOff] = useState(isChecklistOff);
  const [track, setTrack] = useState<Track>(() => freshTrack(id, []));
  const dict = track.id === id ? track.dict : null;
  const current = checklistItems(meeting, participants, dict, props.doneMeetingsCount);

  let t = track;
  if (t.id !== id) {
    t = freshTrack(id, current);
    setTrack(t);
  } else if (!same(t.prev, current)) {
    const left = t.prev.filter((i) => !current.includes(i) && !t.fading.includes(i));
    t = {
      ...t,
      prev: current,
      fading: [...t.fading.filter((i) => !current.includes(i)), ...left],
      hadItems: t.hadItems || current.length > 0,
    };
    setTrack(t);
  }

  // The dictionary state is read afresh for each meeting.
  useEffect(() => {
    let cancelled = false;
    void readDictionary().then((dict) => {
      if (!cancelled) setTrack((s) => (s.id === id ? { ...s, dict } : s));
    });
    return () => {
      cancelled = true;
    };
  }, [id]);

  // While the hint shows, watch for a first dictionary entry.
  const polling = t.hint && !t.closed && t.dict !== false;
  useEffect(() => {
    if (!polling) return;
    let cancelled = false;
    const timer = setInterval(() => {
      void readDictionary().then((dict) => {
        if (!cancelled && dict !== null) setTrack((s) => (s.id === id ? { ...s, dict } : s));
      });
    }, DICT_POLL_MS);
    return () => {
      cancelled = true;
      clearInterval(timer);
    };
  }, [polling, id]);

  const hinting = t.hint;
  useEffect(() => {
    if (!hinting) return;
    const timer = setTimeout(
      () => setTrack((s) => (s.id === id ? { ...s, hint: false } : s)),
      DICT_HINT_MS,
    );
    return () => clearTimeout(timer);
  }, [hinting, id]);

  const fadingKey = t.fading.join(',');
  useEffect(() => {
    if (fadingKey === '') return;
    const timer = setTimeout(() => setTrack((s) => ({ ...s, fading: [] })), FADE_MS);
    return () => clearTimeout(timer);
  }, [fadingKey, id]);

  // Emptied by the user's work: closed for this meeting by itself.
  const emptied = t.hadItems && current.length === 0 && t.fading.length === 0 && !t.closed;
  useEffect(() => {
    if (emptied) addDismissed(id);
  }, [emptied, id]);

  const shown = ORDER.filter((i) => current.includes(i) || t.fading.includes(i));
  if (off || t.closed || emptied || shown.length === 0) return null;

  const close = () => {
    addDismissed(id);
    setTrack((s) => ({ ...s, closed: true }));
  };
  const unnamedCount = countUnnamedSpeakers(participants);

  const row = (item: ChecklistItem) => {
    const done = !current.includes(item);
    let text: string;
    let button: string;
    let run: () => void;
    if (item === 'names') {
      text = `${unnamedCount} 人の名前がまだありません`;
      button = props.hasSpeakerSamples ? '声を聞いて付ける' : '話した言葉から付ける';
      run = props.onNames;
    } else if (item === 'dict') {
      text = 'よく間違う言葉を 1 つ辞書に入れる';
      button = '文字起こしを開く';
      run = () => {
        setTrack((s) => ({ ...s, hint: true }));
        props.onOpenTranscript();
      };
    } else {
      text = '約束を 1 つチェックしてみる';
      button = 'アクションアイテムへ';
      run = props.onActionItems;
    }
    return (
      <li
        key={item}
        data-testid={`checklist-${item}`}
        data-done={done ? 'true' : undefined}
        className="flex flex-wrap items-center gap-2 text-sm"
      >
        <span
          aria-hidden
          className={`inline-flex h-4 w-4 items-center justify-center rounded-full border ${
            done ? 'border-emerald-600 bg-emerald-600 text-white' : 'border-neutral-400'
          }`}
        >
          {done ? '✓' : ''}
        </span>
        <span className={done ? 'text-neutral-400 line-through' : ''}>{text}</span>
        {!done && (
          <button
            type="button"
            onClick={run}
            className="ml-auto rounded-md border border-neutral-300 px-2 py-0.5 text-xs dark:border-neutral-600"
          >
            {button}
          </button>
        )}
        {item === 'dict' && t.hint && !done && (
          <p className="w-full text-xs text-neutral-500">{DICT_HINT}</p>
        )}
      </li>
    );
  };

  return (
    <section
      aria-label="議事録の仕上げ"
      data-testid="finishing-checklist"
      className="rounded-lg border border-neutral-200 p-3 dark:border-neutral-700"
    >
      <div className="flex items-start justify-between gap-2">
        <h3 className="text-sm font-semibold">仕上げると、次の議事録がもっと読みやすくなります</h3>
        <button type="button" aria-label="閉じる" onClick={close} className="px-1 text-neutral-500">
          ×
        </button>
      </div>
      <ul className="mt-2 space-y-2">{shown.map(row)}</ul>
      <button
        type="button"
        onClick={() => {
          switchChecklistOff();
          setOff(true);
        }}
        className="mt-2 text-xs text-neutral-500 underline"
      >
        今後この案内を出さない
      </button>
    </section>
  );
}

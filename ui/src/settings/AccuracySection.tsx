// Settings, accuracy: the dictionary's growth, automatic titles, the default participants, the
// correction terms with the misrecognition scan, and the voiceprints.
import { type KeyboardEvent, useEffect, useRef, useState } from 'react';
import { invoke } from '../bridge';
import { DictionaryGrowthPanel, MisrecognitionScanPanel } from '../dictionary';
import type { DictionaryData } from '../dictionary/types';
import { selfNames } from '../kit/firstRun';
import { isImeComposing } from '../kit/platformFlags';
import {
  deletionUid,
  rowsOf,
  saveAdoptedTerm,
  saveTerms,
  type TermRow,
  type Terms,
} from './dictionaryTerms';
import {
  buttonClass,
  primaryClass,
  SettingsBlock,
  SettingsDialog,
  SwitchRow,
} from './settingsParts';
import { Voiceprints, type VoiceprintsProps } from './Voiceprints';

/** How long "辞書を保存" reads "辞書を保存しました". */
export const TERMS_SAVED_MS = 2_000;

export interface TermsState {
  rows: TermRow[];
  setRows: (update: (rows: TermRow[]) => TermRow[]) => void;
  base: Terms;
  setBase: (update: (base: Terms) => Terms) => void;
}

/** The dictionary rows and their base, loaded when the screen opens. */
export function useTermsState(): TermsState {
  const [rows, setRows] = useState<TermRow[]>([]);
  const [base, setBase] = useState<Terms>({});
  useEffect(() => {
    let live = true;
    invoke<DictionaryData>('load_dictionary').then(
      (dictionary) => {
        if (!live) return;
        const terms = dictionary?.terms ?? {};
        setRows(rowsOf(terms));
        setBase({ ...terms });
      },
      (error: unknown) => console.error('load_dictionary failed', error),
    );
    return () => {
      live = false;
    };
  }, []);
  return { rows, setRows, base, setBase };
}

export interface AccuracySectionProps {
  autoTitle: boolean;
  onToggleAutoTitle: () => void;
  participants: string;
  onParticipants: (value: string) => void;
  terms: TermsState;
  /** The signed-in user's uid, read when the terms are saved. */
  signedInUid: () => string | null;
  voiceprints: VoiceprintsProps;
}

export function AccuracySection(props: AccuracySectionProps) {
  return (
    <div className="space-y-6">
      <DictionaryGrowthPanel />
      <SwitchRow
        title="題名を自動で付ける"
        description="題名が日付のままの議事録に、要約から題名を付けます。自分で付けた題名は変えません。"
        checked={props.autoTitle}
        onToggle={props.onToggleAutoTitle}
      />
      <ParticipantChips value={props.participants} onChange={props.onParticipants} />
      <DictionaryTerms terms={props.terms} signedInUid={props.signedInUid} />
      <Voiceprints {...props.voiceprints} />
    </div>
  );
}

/** "デフォルト参加者": the names as chips, and an input that adds one. */
export function ParticipantChips({
  value,
  onChange,
}: {
  value: string;
  onChange: (value: string) => void;
}) {
  const names = selfNames(value);
  const [text, setText] = useState('');
  // A composition may have committed a "、" into the text; each part counts as a name.
  const add = () => {
    const fresh = selfNames(text).filter(
      (name, i, all) => !names.includes(name) && all.indexOf(name) === i,
    );
    if (fresh.length === 0) return;
    onChange([...names, ...fresh].join('、'));
    setText('');
  };
  const remove = (index: number) => onChange(names.filter((_, i) => i !== index).join('、'));
  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (isImeComposing(event)) return;
    if (event.key === 'Enter' || event.key === ',' || event.key === '、') {
      event.preventDefault();
      add();
    } else if (event.key === 'Backspace' && text === '' && names.length > 0) {
      event.preventDefault();
      remove(names.length - 1);
    }
  };
  return (
    <SettingsBlock title="デフォルト参加者">
      <div className="flex flex-wrap items-center gap-1.5 rounded-md border border-neutral-300 p-1.5 dark:border-neutral-600">
        {names.map((name, i) => (
          <span
            key={`${name}-${i}`}
            data-testid="participant-chip"
            className="inline-flex items-center gap-1 rounded-full bg-neutral-100 px-2 py-0.5 text-sm dark:bg-neutral-700"
          >
            {name}
            <button
              type="button"
              aria-label={`${name}を外す`}
              onClick={() => remove(i)}
              className="text-neutral-500 hover:text-neutral-900 dark:hover:text-white"
            >
              ×
            </button>
          </span>
        ))}
        <input
          aria-label="デフォルト参加者を追加"
          value={text}
          placeholder={names.length === 0 ? '名前を入力してEnter' : undefined}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={onKeyDown}
          onBlur={() => {
            if (text.trim() !== '') add();
          }}
          className="min-w-[8rem] flex-1 bg-transparent px-1 py-0.5 text-sm outline-none"
        />
      </div>
      <p className="text-xs text-neutral-500">
        Enterまたは読点（、）で追加。アクションアイテムの担当者割り当てに使用されます。
      </p>
    </SettingsBlock>
  );
}

/** "カスタム辞書": the term rows, "+ 追加", "辞書を保存" and the misrecognition scan. */
export function DictionaryTerms({
  terms,
  signedInUid,
}: {
  terms: TermsState;
  signedInUid: () => string | null;
}) {
  const { rows, setRows, base, setBase } = terms;
  const [saved, setSaved] = useState(false);
  // The refusal of the term check, shown in the screen's own dialog: the web view's alert is
  // titled with the page's address and has an English button.
  const [refusal, setRefusal] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);

  const edit = (index: number, change: Partial<TermRow>) =>
    setRows((now) => now.map((row, i) => (i === index ? { ...row, ...change } : row)));

  const save = async () => {
    try {
      const outcome = await saveTerms(rows, base, deletionUid(signedInUid()));
      if ('refused' in outcome) {
        setRefusal(outcome.refused);
        return;
      }
      setBase(() => outcome.saved);
      setRows(() => rowsOf(outcome.saved));
      setSaved(true);
      clearTimeout(timer.current);
      timer.current = setTimeout(() => setSaved(false), TERMS_SAVED_MS);
    } catch (error) {
      console.error('Dictionary save error:', error);
    }
  };

  const adopt = (wrong: string, correct: string) => {
    setRows((now) => [...now.filter((row) => row.wrong !== wrong), { wrong, correct }]);
    setBase((now) => ({ ...now, [wrong]: correct }));
    void saveAdoptedTerm(wrong, correct);
  };

  const filled = (pick: (row: TermRow) => string) =>
    rows.map(pick).filter((text) => text.trim() !== '');

  return (
    <SettingsBlock
      title="カスタム辞書"
      description="文字起こし・要約の精度向上に使用します。音声認識の誤りを正しい表記に補正します。"
    >
      <div className="text-xs font-medium text-neutral-600 dark:text-neutral-300">用語の補正</div>
      <ul className="space-y-1.5" data-testid="term-rows">
        {rows.map((row, i) => (
          <li key={i} data-testid="term-row" className="flex items-center gap-2">
            <input
              value={row.wrong}
              placeholder="誤認識"
              aria-label="誤認識"
              onChange={(e) => edit(i, { wrong: e.target.value })}
              className="min-w-0 flex-1 rounded-md border border-neutral-300 px-2 py-1 text-sm dark:border-neutral-600 dark:bg-neutral-800"
            />
            <span className="text-neutral-400">→</span>
            <input
              value={row.correct}
              placeholder="正しい用語"
              aria-label="正しい用語"
              onChange={(e) => edit(i, { correct: e.target.value })}
              className="min-w-0 flex-1 rounded-md border border-neutral-300 px-2 py-1 text-sm dark:border-neutral-600 dark:bg-neutral-800"
            />
            <button
              type="button"
              aria-label="この用語を削除"
              onClick={() => setRows((now) => now.filter((_, j) => j !== i))}
              className="px-1 text-neutral-400 hover:text-red-600"
            >
              ×
            </button>
          </li>
        ))}
      </ul>
      <div className="flex items-center gap-3">
        <button
          type="button"
          onClick={() => setRows((now) => [...now, { wrong: '', correct: '' }])}
          className="text-sm text-blue-600 hover:underline dark:text-blue-400"
        >
          + 追加
        </button>
        <button type="button" onClick={() => void save()} className={primaryClass}>
          {saved ? '辞書を保存しました' : '辞書を保存'}
        </button>
      </div>
      <div className="pt-3">
        <MisrecognitionScanPanel
          correctTerms={filled((row) => row.correct)}
          existingWrongs={filled((row) => row.wrong)}
          onAdopt={adopt}
        />
      </div>
      {refusal !== null && <RefusalDialog text={refusal} onClose={() => setRefusal(null)} />}
    </SettingsBlock>
  );
}

/** The refused pair as the title, the check's reason below it. */
function RefusalDialog({ text, onClose }: { text: string; onClose: () => void }) {
  const cut = text.indexOf('\n');
  const title = cut < 0 ? text : text.slice(0, cut);
  const reason = cut < 0 ? '' : text.slice(cut + 1);
  return (
    <SettingsDialog title={title} onDismiss={onClose}>
      {reason !== '' && (
        <p className="whitespace-pre-line text-neutral-600 dark:text-neutral-300">{reason}</p>
      )}
      <div className="flex justify-end">
        <button type="button" onClick={onClose} className={buttonClass}>
          閉じる
        </button>
      </div>
    </SettingsDialog>
  );
}

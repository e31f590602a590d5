// Above a finished meeting's minutes: misrecognitions that recur in past transcripts, offered
// for the dictionary. Closing it with "✕" hides it on every meeting for the rest of the day.
import { useEffect, useRef, useState } from 'react';
import { invoke } from '../bridge';
import { errorText } from '../processing/sequence';
import { ModalFrame } from '../recording/ModalFrame';
import type { Candidate } from './engine';
import { updateDictionaryTerm } from './dictionaryWrites';
import { registeredText } from './registrationText';
import {
  bannerSnoozedToday,
  dismissSuggestion,
  forgetCachedSuggestion,
  hasFreshSuggestions,
  loadDictionarySuggestions,
  snoozeBannerToday,
  suggestionKey,
} from './suggestions';
import type { TermOccurrences } from './types';

interface Registered {
  key: string;
  wrong: string;
  correct: string;
  count?: TermOccurrences;
}

/** How long the banner's search waits after the banner is shown, when it has to search. */
export const SCAN_DELAY_MS = 2_000;

export function DictionarySuggestionBanner() {
  const [list, setList] = useState<Candidate[]>([]);
  const [registered, setRegistered] = useState<Registered[]>([]);
  const [open, setOpen] = useState(false);
  const [failure, setFailure] = useState('');
  const [, setSnoozes] = useState(0);
  const live = useRef(true);

  useEffect(() => {
    live.current = true;
    const load = () =>
      loadDictionarySuggestions().then(
        (found) => {
          if (live.current) setList(found);
        },
        (error) => console.error('dict suggest scan failed', error),
      );
    // The search reads every recent transcript (megabytes): it waits until the meeting that
    // was just opened has read and drawn its own, unless its answer is still at hand.
    if (hasFreshSuggestions()) {
      void load();
      return () => {
        live.current = false;
      };
    }
    const timer = setTimeout(() => void load(), SCAN_DELAY_MS);
    return () => {
      live.current = false;
      clearTimeout(timer);
    };
  }, []);

  if (list.length === 0 && registered.length === 0) return null;
  if (bannerSnoozedToday() && !open) return null;

  const drop = (key: string) => {
    setList((now) => now.filter((c) => suggestionKey(c) !== key));
    forgetCachedSuggestion(key);
  };

  const register = async (c: Candidate) => {
    const key = suggestionKey(c);
    setFailure('');
    try {
      await updateDictionaryTerm(c.wrong, c.correct);
    } catch (error) {
      console.error('dictionary update failed', error);
      if (live.current) setFailure(errorText(error));
      return;
    }
    if (!live.current) return;
    setRegistered((now) => [...now, { key, wrong: c.wrong, correct: c.correct }]);
    drop(key);
    try {
      const count = await invoke<TermOccurrences>('count_term_occurrences', { wrong: c.wrong });
      if (live.current)
        setRegistered((now) => now.map((r) => (r.key === key ? { ...r, count } : r)));
    } catch {
      // Without a count the line says the next transcript is fixed.
    }
  };

  const dismiss = (c: Candidate) => {
    const key = suggestionKey(c);
    dismissSuggestion(key);
    drop(key);
  };

  return (
    <>
      {list.length > 0 && (
        <div
          data-testid="dictionary-suggestion-banner"
          className="mb-3 flex items-center gap-3 rounded-lg border border-amber-200 bg-amber-50 px-3 py-2 text-sm dark:border-amber-800 dark:bg-amber-950"
        >
          <p className="min-w-0 flex-1">
            <strong>より精度の高い議事録のために</strong>
            {' — 繰り返し出ている誤変換の候補が '}
            <strong>{list.length}件</strong>
            {' あります'}
          </p>
          <button
            type="button"
            onClick={() => setOpen(true)}
            className="rounded bg-amber-600 px-2 py-1 text-white hover:bg-amber-700"
          >
            確認する
          </button>
          <button
            type="button"
            title="今日は表示しない"
            aria-label="今日は表示しない"
            onClick={() => {
              snoozeBannerToday();
              setSnoozes((n) => n + 1);
            }}
            className="rounded px-1 text-neutral-500 hover:bg-amber-100 dark:hover:bg-amber-900"
          >
            ✕
          </button>
        </div>
      )}
      {open && (
        <ModalFrame
          labelledBy="dictionary-suggestions-title"
          testId="dictionary-suggestions"
          onOutside={() => setOpen(false)}
        >
          <h2 id="dictionary-suggestions-title" className="text-base font-bold">
            より精度の高い議事録のために
          </h2>
          <p className="mt-1 text-xs text-neutral-600 dark:text-neutral-300">
            過去の議事録に繰り返し出ている誤変換の候補です。登録すると今後の文字起こしで自動的に直ります。
          </p>
          {failure !== '' && (
            <p role="alert" className="mt-2 text-xs text-red-600 dark:text-red-400">
              {failure}
            </p>
          )}
          {list.length > 0 && (
            <ul className="mt-3 max-h-80 space-y-2 overflow-auto">
              {list.map((c) => (
                <li
                  key={suggestionKey(c)}
                  data-testid="dictionary-suggestion"
                  className="rounded border border-neutral-200 p-2 dark:border-neutral-700"
                >
                  <div className="flex items-center gap-2">
                    <span className="min-w-0 flex-1">
                      <s className="text-neutral-500">{c.wrong}</s> → <strong>{c.correct}</strong>{' '}
                      <span className="text-xs text-neutral-500">誤{c.wrongCount}回</span>
                      {c.personLike && (
                        <span className="ml-1 text-xs text-amber-700 dark:text-amber-400">
                          別人の可能性があります
                        </span>
                      )}
                    </span>
                    <button
                      type="button"
                      onClick={() => void register(c)}
                      className="rounded bg-sky-600 px-2 py-0.5 text-xs text-white hover:bg-sky-700"
                    >
                      登録
                    </button>
                    <button
                      type="button"
                      onClick={() => dismiss(c)}
                      className="rounded px-2 py-0.5 text-xs text-neutral-600 hover:bg-neutral-200 dark:text-neutral-300 dark:hover:bg-neutral-700"
                    >
                      表示しない
                    </button>
                  </div>
                  {c.example !== undefined && (
                    <p title={c.example} className="mt-1 truncate text-xs text-neutral-500">
                      例: …{c.example}…
                    </p>
                  )}
                </li>
              ))}
            </ul>
          )}
          {registered.map((r) => (
            <p key={r.key} data-testid="dictionary-registered" className="mt-2 text-xs">
              {r.wrong} → {r.correct} を登録しました。{registeredText(r.count)}
            </p>
          ))}
          {list.length === 0 && registered.length === 0 && (
            <p className="mt-2 text-xs text-neutral-500">候補はありません。</p>
          )}
          <div className="mt-4 flex justify-end">
            <button
              type="button"
              onClick={() => setOpen(false)}
              className="rounded px-3 py-1 text-sm hover:bg-neutral-200 dark:hover:bg-neutral-700"
            >
              閉じる
            </button>
          </div>
        </ModalFrame>
      )}
    </>
  );
}

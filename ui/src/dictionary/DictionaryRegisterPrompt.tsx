// Offers a hand correction as a dictionary term, right under the corrected text.
import { useEffect, useRef, useState } from 'react';
import { invoke } from '../bridge';
import type { CorrectionPair } from '../meetings/TextDiff';
import { errorText } from '../processing/sequence';
import { updateDictionaryTerm } from './dictionaryWrites';
import { registeredText } from './registrationText';
import { forgetCachedWrong } from './suggestions';
import type { TermOccurrences } from './types';

/** How long the outcome stays before the prompt reports it is done. */
export const REGISTERED_LINE_MS = 4000;

export interface DictionaryRegisterPromptProps {
  /** The correction pairs; only the first is registered. */
  pairs: readonly CorrectionPair[];
  onDone(): void;
}

type Phase = { kind: 'offer' } | { kind: 'busy' } | { kind: 'said'; text: string };

export function DictionaryRegisterPrompt({ pairs, onDone }: DictionaryRegisterPromptProps) {
  const [phase, setPhase] = useState<Phase>({ kind: 'offer' });
  const live = useRef(true);
  const done = useRef(onDone);
  useEffect(() => {
    done.current = onDone;
  });
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
      clearTimeout(timer.current);
    };
  }, []);

  if (pairs.length === 0) return null;

  const register = async () => {
    const { wrong, correct } = pairs[0];
    setPhase({ kind: 'busy' });
    try {
      await updateDictionaryTerm(wrong, correct);
    } catch (error) {
      // Normally the term check's refusal; the prompt stays until the user leaves it.
      if (live.current) setPhase({ kind: 'said', text: errorText(error) });
      return;
    }
    forgetCachedWrong(wrong);
    const count = await invoke<TermOccurrences>('count_term_occurrences', { wrong }).catch(
      () => null,
    );
    if (!live.current) return;
    setPhase({ kind: 'said', text: `登録しました。${registeredText(count)}` });
    timer.current = setTimeout(() => done.current(), REGISTERED_LINE_MS);
  };

  if (phase.kind === 'said')
    return (
      <p
        data-testid="dictionary-register-prompt"
        className="text-xs text-neutral-600 dark:text-neutral-300"
      >
        {phase.text}
      </p>
    );

  const busy = phase.kind === 'busy';
  return (
    <div
      data-testid="dictionary-register-prompt"
      className="flex flex-wrap items-center gap-2 rounded-md bg-sky-50 px-2 py-1 text-xs dark:bg-sky-950"
    >
      <span className="text-neutral-600 dark:text-neutral-300">辞書に登録:</span>
      {pairs.map((p, i) => (
        <span key={i}>
          <s className="text-neutral-500">{p.wrong}</s> → <strong>{p.correct}</strong>
        </span>
      ))}
      <button
        type="button"
        disabled={busy}
        onClick={() => void register()}
        className="rounded bg-sky-600 px-2 py-0.5 text-white hover:bg-sky-700 disabled:opacity-50"
      >
        登録
      </button>
      <button
        type="button"
        disabled={busy}
        onClick={() => onDone()}
        className="rounded px-2 py-0.5 text-neutral-600 hover:bg-neutral-200 disabled:opacity-50 dark:text-neutral-300 dark:hover:bg-neutral-700"
      >
        スキップ
      </button>
    </div>
  );
}

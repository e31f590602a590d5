// Settings, accuracy section: searches the past transcripts on demand for misrecognitions of
// the terms being edited there, and hands each adopted one to the settings.
import { useEffect, useRef, useState } from 'react';
import type { Candidate } from './engine';
import { dismissSuggestion, scanForMisrecognitions, suggestionKey } from './suggestions';

export interface MisrecognitionScanPanelProps {
  /** The non-empty correct texts of the settings' rows. */
  correctTerms: readonly string[];
  /** The non-empty wrong texts of those rows. */
  existingWrongs: readonly string[];
  onAdopt(wrong: string, correct: string): void;
}

export function MisrecognitionScanPanel({
  correctTerms,
  existingWrongs,
  onAdopt,
}: MisrecognitionScanPanelProps) {
  const [scanning, setScanning] = useState(false);
  const [found, setFound] = useState<Candidate[] | null>(null);
  const [added, setAdded] = useState(0);
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  const scan = async () => {
    setScanning(true);
    try {
      const list = await scanForMisrecognitions(correctTerms, existingWrongs);
      if (live.current) setFound(list);
    } catch (error) {
      console.error('dictionary suggest scan error', error);
    } finally {
      if (live.current) setScanning(false);
    }
  };

  const remove = (c: Candidate) =>
    setFound((now) => now?.filter((x) => suggestionKey(x) !== suggestionKey(c)) ?? now);

  return (
    <section data-testid="misrecognition-scan" className="space-y-2">
      <h3 className="text-sm font-bold">誤変換の自動検出</h3>
      <p className="text-xs text-neutral-600 dark:text-neutral-300">
        過去の議事録を解析して、繰り返し出てくる誤変換の候補を提案します。追加した候補は今後の文字起こしで自動的に補正されます。
      </p>
      <button
        type="button"
        disabled={scanning}
        onClick={() => void scan()}
        className="rounded border border-neutral-300 px-3 py-1 text-sm hover:bg-neutral-100 disabled:opacity-50 dark:border-neutral-600 dark:hover:bg-neutral-800"
      >
        {scanning ? '解析中...' : '過去の議事録から候補を探す'}
      </button>
      {found !== null && found.length > 0 && (
        <ul className="space-y-1">
          {found.map((c) => (
            <li
              key={suggestionKey(c)}
              data-testid="scan-candidate"
              className="flex items-center gap-2 rounded border border-neutral-200 p-2 text-sm dark:border-neutral-700"
            >
              <div className="min-w-0 flex-1">
                <div>
                  {c.wrong}
                  {' → '}
                  {c.correct}
                </div>
                <div className="text-xs text-neutral-500">
                  {`過去の議事録に ${c.wrongCount}回`}
                  {c.correctCount > 0 && ` ・正しい表記は ${c.correctCount}回`}
                  {c.personLike && ' ・別人の可能性があります'}
                </div>
              </div>
              <button
                type="button"
                onClick={() => {
                  onAdopt(c.wrong, c.correct);
                  setAdded((n) => n + 1);
                  remove(c);
                }}
                className="rounded bg-sky-600 px-2 py-0.5 text-xs text-white hover:bg-sky-700"
              >
                追加
              </button>
              <button
                type="button"
                onClick={() => {
                  dismissSuggestion(suggestionKey(c));
                  remove(c);
                }}
                className="rounded px-2 py-0.5 text-xs text-neutral-600 hover:bg-neutral-200 dark:text-neutral-300 dark:hover:bg-neutral-700"
              >
                無視
              </button>
            </li>
          ))}
        </ul>
      )}
      {added > 0 && (
        <p className="text-xs text-green-700 dark:text-green-400">{added}件を辞書に追加しました</p>
      )}
      {found !== null && found.length === 0 && added === 0 && (
        <p className="text-xs text-neutral-500">新しい候補は見つかりませんでした。</p>
      )}
    </section>
  );
}

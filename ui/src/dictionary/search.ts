// Runs the misrecognition search in a module worker, so a search over hundreds of long
// transcripts never stops the window. Where no worker can start (tests, a refused script), the
// search runs here instead.
import { type Candidate, type SuggestInput, suggestDictionaryTerms } from './engine';

/** The texts go to the worker in portions of about this many UTF-16 units. */
export const TEXT_PORTION = 1 << 20;

/** What the window sends: portions of the texts, then the rest of the input. */
export type SearchMessage =
  { kind: 'texts'; texts: string[] } | { kind: 'search'; input: Omit<SuggestInput, 'texts'> };

type WorkerAnswer = { candidates: Candidate[] } | { error: string };

function startWorker(): Worker | null {
  if (typeof Worker === 'undefined') return null;
  try {
    return new Worker(new URL('./searchWorker.ts', import.meta.url), { type: 'module' });
  } catch {
    return null;
  }
}

const searchHere = (input: SuggestInput) =>
  Promise.resolve().then(() => suggestDictionaryTerms(input));

const nextTask = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

/**
 * Sends one search to a started worker. Copying a message's strings holds the window, so the
 * texts go in portions with a pause between them. `fallback` answers when the worker fails to
 * run.
 */
export function searchInWorker(
  worker: Worker,
  input: SuggestInput,
  fallback: (input: SuggestInput) => Promise<Candidate[]> = searchHere,
): Promise<Candidate[]> {
  let failed = false;
  return new Promise<Candidate[]>((resolve, reject) => {
    worker.onmessage = (event: MessageEvent<WorkerAnswer>) => {
      worker.terminate();
      const answer = event.data;
      if ('error' in answer) reject(new Error(answer.error));
      else resolve(answer.candidates);
    };
    // The worker's script could not load or run: search here.
    worker.onerror = (event) => {
      event.preventDefault();
      failed = true;
      worker.terminate();
      fallback(input).then(resolve, reject);
    };
    const send = async () => {
      const { texts, ...rest } = input;
      let portion: string[] = [];
      let size = 0;
      for (const text of texts) {
        portion.push(text);
        size += text.length;
        if (size < TEXT_PORTION) continue;
        worker.postMessage({ kind: 'texts', texts: portion } satisfies SearchMessage);
        portion = [];
        size = 0;
        await nextTask();
        if (failed) return;
      }
      worker.postMessage({ kind: 'texts', texts: portion } satisfies SearchMessage);
      worker.postMessage({ kind: 'search', input: rest } satisfies SearchMessage);
    };
    void send();
  });
}

export function searchSuggestions(input: SuggestInput): Promise<Candidate[]> {
  const worker = startWorker();
  return worker ? searchInWorker(worker, input) : searchHere(input);
}

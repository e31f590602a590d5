// Runs the misrecognition search in a module worker, so a search over hundreds of long
// transcripts never stops the window. Where no worker can start (tests, a refused script), the
// search runs here instead.
import { type Candidate, type SuggestInput, suggestDictionaryTerms } from './engine';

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

export function searchSuggestions(input: SuggestInput): Promise<Candidate[]> {
  const worker = startWorker();
  if (!worker) return searchHere(input);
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
      worker.terminate();
      searchHere(input).then(resolve, reject);
    };
    worker.postMessage(input);
  });
}

// The misrecognition search off the window's thread: one message in (the search's input), one
// out (the candidates, or the failure's text).
import { suggestDictionaryTerms, type SuggestInput } from './engine';

self.onmessage = (event: MessageEvent<SuggestInput>) => {
  try {
    self.postMessage({ candidates: suggestDictionaryTerms(event.data) });
  } catch (error) {
    self.postMessage({ error: error instanceof Error ? error.message : String(error) });
  }
};

// The misrecognition search off the window's thread. The window sends the texts a few at a
// time, then the rest of the search's input; the worker answers the candidates, or the
// failure's text.
import { suggestDictionaryTerms } from './engine';
import type { SearchMessage } from './search';

const texts: string[] = [];

self.onmessage = (event: MessageEvent<SearchMessage>) => {
  const message = event.data;
  if (message.kind === 'texts') {
    texts.push(...message.texts);
    return;
  }
  try {
    self.postMessage({ candidates: suggestDictionaryTerms({ ...message.input, texts }) });
  } catch (error) {
    self.postMessage({ error: error instanceof Error ? error.message : String(error) });
  }
};

// The dictionary tools' seams of the main window's services.
import type { MainAppServices } from '../app/mainAppServices';
import { DictionaryRegisterPrompt } from './DictionaryRegisterPrompt';
import { DictionarySuggestionBanner } from './DictionarySuggestionBanner';

export const dictionaryServiceDefaults: Pick<
  MainAppServices,
  'renderCorrectionPrompt' | 'renderSuggestionBanner'
> = {
  renderCorrectionPrompt: (pairs, onDone) => (
    <DictionaryRegisterPrompt pairs={pairs} onDone={onDone} />
  ),
  renderSuggestionBanner: () => <DictionarySuggestionBanner />,
};

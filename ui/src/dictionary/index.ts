// The page's dictionary tools.
export { DictionaryGrowthPanel } from './DictionaryGrowthPanel';
export {
  DictionaryRegisterPrompt,
  type DictionaryRegisterPromptProps,
} from './DictionaryRegisterPrompt';
export { DictionarySuggestionBanner } from './DictionarySuggestionBanner';
export {
  MisrecognitionScanPanel,
  type MisrecognitionScanPanelProps,
} from './MisrecognitionScanPanel';
export { type Candidate, suggestDictionaryTerms } from './engine';
export { loadDictionarySuggestions } from './suggestions';
export { dictionaryServiceDefaults } from './services';

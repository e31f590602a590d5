// The line shown once a correction is in the dictionary.
import type { TermOccurrences } from './types';

/** With past occurrences, how many transcripts had the form; otherwise "from the next one". */
export function registeredText(count: TermOccurrences | null | undefined): string {
  if (count && count.hits > 0)
    return `過去の議事録 ${count.files} 本・${count.hits} 箇所でこの形が出ていました。次回から直ります。`;
  return '次回の文字起こしから直ります。';
}

// Every change of dictionary.json that the page asks for runs one after another: the mirror's
// read-merge-write and the screens' saves and registrations never interleave, so none of them
// writes a map it read before another change landed over that change.
import { invoke } from '../bridge';
import { createSerialChain } from '../kit/meetingHelpers';

const chain = createSerialChain();

/** Runs a job that reads and writes the dictionary after every one submitted before it. */
export function dictionaryWrite<T>(job: () => Promise<T> | T): Promise<T> {
  return chain(job);
}

/** Registers one correction term (the term check's refusal fails the call). */
export function updateDictionaryTerm(wrong: string, correct: string): Promise<unknown> {
  return dictionaryWrite(() => invoke('update_dictionary_term', { wrong, correct }));
}

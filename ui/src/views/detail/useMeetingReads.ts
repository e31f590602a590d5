// What the detail view reads about the shown meeting's files. Every read fails soft, and an
// answer is applied only while the meeting (and the path it was asked for) is still shown.
import { useCallback, useEffect, useRef, useState } from 'react';
import { invoke, mediaUrl } from '../../bridge';
import type { MeetingData } from '../../types/records';
import { readTranscriptFile } from '../transcript/transcriptFile';
import type { SpeakerSamples } from './naming/speakerSamples';

const NO_SAMPLES: SpeakerSamples = {};

function isSamples(value: unknown): value is SpeakerSamples {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

function lineTimesOf(value: unknown): number[] | null {
  return Array.isArray(value) && value.length > 0 && value.every((v) => typeof v === 'number')
    ? value
    : null;
}

/** Runs `read` when `enabled` and the keys change; `apply` only sees a still-wanted answer. */
function useRead<T>(
  enabled: boolean,
  keys: readonly unknown[],
  read: () => Promise<T>,
  apply: (value: T) => void,
) {
  useEffect(
    () => {
      if (!enabled) return;
      let cancelled = false;
      read().then((value) => {
        if (!cancelled) apply(value);
      });
      return () => {
        cancelled = true;
      };
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the keys name what is read
    [enabled, ...keys],
  );
}

export interface MeetingReads {
  /** The recording's file exists (false while unknown or without a path). */
  audioExists: boolean;
  /** The address the page plays the recording from; only for an existing file. */
  audioUrl: string | null;
  /** Raw capture spools remain (asked only for a failed meeting with a recording path). */
  spoolExists: boolean;
  speakerSamples: SpeakerSamples;
  /** Start second of each transcript line, or null. */
  lineTimes: number[] | null;
  /** The transcript shown in the transcript section; null until loaded. */
  transcript: string | null;
  setTranscript(text: string | null): void;
  /** The transcript the naming panel takes quotes from; null while loading. */
  quotesTranscript: string | null;
  setQuotesTranscript(text: string): void;
  quotesWanted: boolean;
  setQuotesWanted(wanted: boolean): void;
  /** After a recovery: the spools were used up and the recording is back. */
  markRecovered(): void;
  /** A saved transcript edit: the quotes are read again. */
  bumpReload(): void;
}

/** Per-meeting state that starts afresh when another meeting is shown. */
interface Fresh {
  id: string;
  audioExists: boolean;
  spoolExists: boolean;
  speakerSamples: SpeakerSamples;
  lineTimes: number[] | null;
  /**
   * The shown transcript with the path and the synced stamp it was read at: a new path reads it
   * again; a new stamp (the pull may rewrite the same file) reads it again behind the shown text.
   */
  transcript: { path: string | undefined; stamp: number | undefined; text: string } | null;
  quotesTranscript: string | null;
}

const fresh = (id: string): Fresh => ({
  id,
  audioExists: false,
  spoolExists: false,
  speakerSamples: NO_SAMPLES,
  lineTimes: null,
  transcript: null,
  quotesTranscript: null,
});

/**
 * `transcriptWanted`: the transcript section is open or the meeting has no minutes, so the
 * transcript is read for the view.
 */
export function useMeetingReads(meeting: MeetingData, transcriptWanted: boolean): MeetingReads {
  const { id, audioPath, status, embeddingsPath, transcriptPath } = meeting;
  const stamp = meeting.syncedUpdatedAt;
  const [state, setState] = useState<Fresh>(() => fresh(id));
  const [quotesWanted, setQuotesWanted] = useState(false);
  const [reload, setReload] = useState(0);
  // Another meeting: forget everything read for the last one before anything renders.
  let current = state;
  if (state.id !== id) {
    current = fresh(id);
    setState(current);
  }
  const patch = useCallback(
    (forId: string, change: Partial<Fresh>) =>
      setState((s) => (s.id === forId ? { ...s, ...change } : s)),
    [],
  );

  useRead(
    true,
    [id, audioPath, status],
    () =>
      audioPath
        ? invoke<boolean>('file_exists', { path: audioPath }).then(
            (v) => v === true,
            () => false,
          )
        : Promise.resolve(false),
    (audioExists) => patch(id, { audioExists }),
  );

  useRead(
    true,
    [id, audioPath, status],
    () =>
      status === 'error' && audioPath
        ? invoke<boolean>('recording_spool_exists', { audioPath }).then(
            (v) => v === true,
            () => false,
          )
        : Promise.resolve(false),
    (spoolExists) => patch(id, { spoolExists }),
  );

  useRead(
    true,
    [id, embeddingsPath, transcriptPath],
    () =>
      embeddingsPath || transcriptPath
        ? invoke('read_speaker_samples', {
            embeddingsPath: embeddingsPath || null,
            transcriptPath: transcriptPath || null,
          }).then(
            (v) => (isSamples(v) ? v : NO_SAMPLES),
            () => NO_SAMPLES,
          )
        : Promise.resolve(NO_SAMPLES),
    (speakerSamples) => patch(id, { speakerSamples }),
  );

  useRead(
    true,
    [id, transcriptPath, stamp],
    () =>
      transcriptPath
        ? invoke('read_line_times', { transcriptPath }).then(lineTimesOf, () => null)
        : Promise.resolve(null),
    (lineTimes) => patch(id, { lineTimes }),
  );

  const readTranscript = () =>
    transcriptPath
      ? readTranscriptFile(transcriptPath).then(
          (v) => (typeof v === 'string' ? v : ''),
          () => '',
        )
      : Promise.resolve('');

  const transcript =
    current.transcript !== null && current.transcript.path === transcriptPath
      ? current.transcript.text
      : null;
  // Texts handed in by the view (its edits): a read begun before one of them is out of date.
  const handedIn = useRef(0);
  const stale = transcript !== null && current.transcript?.stamp !== stamp;
  useRead(
    transcriptWanted && (transcript === null || stale) && !!transcriptPath,
    [id, transcriptPath, stamp],
    () => {
      const at = handedIn.current;
      return readTranscript().then((text) => ({ at, text }));
    },
    ({ at, text }) => {
      if (at !== handedIn.current) return;
      // A failed read behind a shown text keeps the text.
      patch(id, { transcript: { path: transcriptPath, stamp, text: text || (transcript ?? '') } });
    },
  );

  useRead(quotesWanted, [id, transcriptPath, stamp, reload], readTranscript, (quotesTranscript) =>
    patch(id, { quotesTranscript }),
  );

  return {
    audioExists: current.audioExists,
    audioUrl: current.audioExists && audioPath ? mediaUrl(audioPath) : null,
    spoolExists: current.spoolExists,
    speakerSamples: current.speakerSamples,
    lineTimes: current.lineTimes,
    transcript,
    setTranscript: (text) => {
      handedIn.current += 1;
      patch(id, { transcript: text === null ? null : { path: transcriptPath, stamp, text } });
    },
    quotesTranscript: current.quotesTranscript,
    setQuotesTranscript: (quotesTranscript) => patch(id, { quotesTranscript }),
    quotesWanted,
    setQuotesWanted,
    markRecovered: () => patch(id, { spoolExists: false, audioExists: true }),
    bumpReload: () => setReload((n) => n + 1),
  };
}

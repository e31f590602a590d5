// Line search over the minutes and transcripts of a list of meetings, used by the meeting list
// and the project page. Summaries are searched here, at once; transcripts are searched by the
// native side over the files on disk, a slice of meetings per call, so their hits follow as they
// come and the page never holds the transcripts themselves. The search stops at
// SEARCH_HIT_LIMIT hits.
import { useEffect, useMemo, useRef, useState } from 'react';
import { invoke } from '../bridge';
import type { MeetingData } from '../types/records';

export const SEARCH_HIT_LIMIT = 200;
export const SEARCH_DEBOUNCE_MS = 200;
/** Transcripts searched per native call: each answer shows its hits before the next is asked. */
export const TRANSCRIPTS_PER_CALL = 250;

export type SearchSource = 'summary' | 'transcript';

export interface SearchHit {
  meetingId: string;
  meetingTitle: string;
  folderId?: string;
  source: SearchSource;
  /** 1-based. */
  lineNo: number;
  line: string;
  matchStart: number;
  matchEnd: number;
}

/** Where the detail view should take the user after a hit is chosen. */
export interface SearchJump {
  source: SearchSource;
  query: string;
  line: string;
  /** The hit's `lineNo` (1-based, blank lines counted), for a jump straight to that line. */
  lineNo?: number;
}

/** A matching transcript line as the native search answers it. */
export interface TranscriptHit {
  /** Position of the transcript in the paths of the call. */
  index: number;
  lineNo: number;
  line: string;
  matchStart: number;
  matchEnd: number;
}

/**
 * Searches the transcripts at `paths`, in order, for at most `limit` lines. Answers null when a
 * search with a larger id has started meanwhile (the call stopped early).
 */
export type TranscriptSearcher = (
  searchId: number,
  query: string,
  paths: string[],
  limit: number,
) => Promise<TranscriptHit[] | null>;

export const searchTranscriptsCommand: TranscriptSearcher = (searchId, query, paths, limit) =>
  invoke<TranscriptHit[] | null>('search_transcripts', { searchId, query, paths, limit });

let lastSearchId = 0;
/**
 * A search id larger than any before, also across reloads of the page: the native side lets
 * only the largest id it has seen run on.
 */
export function newSearchId(): number {
  const now = Math.floor((performance.timeOrigin + performance.now()) * 1000);
  lastSearchId = Math.max(lastSearchId + 1, now);
  return lastSearchId;
}

function hitOf(
  meeting: MeetingData,
  source: SearchSource,
  at: Omit<TranscriptHit, 'index'>,
): SearchHit {
  return {
    meetingId: meeting.id,
    meetingTitle: meeting.title,
    ...(meeting.folderId ? { folderId: meeting.folderId } : {}),
    source,
    lineNo: at.lineNo,
    line: at.line,
    matchStart: at.matchStart,
    matchEnd: at.matchEnd,
  };
}

/**
 * Each meeting's summary lower-cased, worked out once per meeting object and summary text: a
 * changed meeting is a new object (or at least a new text), so it is lower-cased afresh.
 */
const loweredSummaries = new WeakMap<MeetingData, { summary: string; lower: string }>();

function loweredSummary(meeting: MeetingData, summary: string): string {
  const known = loweredSummaries.get(meeting);
  if (known?.summary === summary) return known.lower;
  const lower = summary.toLowerCase();
  loweredSummaries.set(meeting, { summary, lower });
  return lower;
}

/** The hits of `query` in the summaries, in the order of the list, up to the limit. */
export function findSummaryHits(meetings: readonly MeetingData[], query: string): SearchHit[] {
  const key = query.toLowerCase();
  const hits: SearchHit[] = [];
  if (key === '') return hits;
  for (const m of meetings) {
    if (!m.summaryMarkdown) continue;
    // Lower-casing looks at no character across a line break, so the lower-cased summary is
    // its lower-cased lines joined: a summary that does not hold the query has no line that
    // does, and most summaries are passed over without being split.
    if (!loweredSummary(m, m.summaryMarkdown).includes(key)) continue;
    const lines = m.summaryMarkdown.split(/\r?\n/);
    for (let i = 0; i < lines.length; i++) {
      if (hits.length >= SEARCH_HIT_LIMIT) return hits;
      const line = lines[i]!;
      if (line.trim() === '') continue;
      const at = line.toLowerCase().indexOf(key);
      if (at < 0) continue;
      hits.push(
        hitOf(m, 'summary', { lineNo: i + 1, line, matchStart: at, matchEnd: at + key.length }),
      );
    }
  }
  return hits;
}

/**
 * Runs one search: `onHits` gets the summary hits at once, then the hits so far after each
 * native answer that added some, and last with `done` set. Stops, without a last call, as soon
 * as `isCurrent` turns false or the native side reports the search overtaken.
 */
export async function runSearch(
  meetings: readonly MeetingData[],
  query: string,
  search: TranscriptSearcher,
  onHits: (hits: SearchHit[], done: boolean) => void,
  isCurrent: () => boolean,
  summaryHits: readonly SearchHit[] = findSummaryHits(meetings, query),
): Promise<void> {
  const hits = summaryHits.slice();
  const withTranscript = meetings.filter((m) => m.transcriptPath);
  if (hits.length >= SEARCH_HIT_LIMIT || withTranscript.length === 0) {
    onHits(hits, true);
    return;
  }
  onHits(hits.slice(), false);
  const id = newSearchId();
  for (let from = 0; from < withTranscript.length && hits.length < SEARCH_HIT_LIMIT;) {
    const slice = withTranscript.slice(from, from + TRANSCRIPTS_PER_CALL);
    from += slice.length;
    let found: TranscriptHit[] | null;
    try {
      found = await search(
        id,
        query,
        slice.map((m) => m.transcriptPath!),
        SEARCH_HIT_LIMIT - hits.length,
      );
    } catch (error) {
      // Transcripts that cannot be searched count as empty.
      console.error('transcript search failed', error);
      found = [];
    }
    if (found === null || !isCurrent()) return;
    for (const h of found) {
      const m = slice[h.index];
      if (!m || hits.length >= SEARCH_HIT_LIMIT) continue;
      hits.push(hitOf(m, 'transcript', h));
    }
    if (found.length > 0 && from < withTranscript.length && hits.length < SEARCH_HIT_LIMIT)
      onHits(hits.slice(), false);
  }
  onHits(hits, true);
}

export interface MeetingSearch {
  query: string;
  setQuery(query: string): void;
  /** The trimmed query, 200 ms after its last change. */
  debouncedQuery: string;
  hits: SearchHit[];
  searching: boolean;
}

/**
 * The search state of one scope ("all" for the list, a folder id for a project page). A new
 * scope starts with an empty query.
 */
export function useMeetingSearch(
  meetings: readonly MeetingData[],
  scopeKey: string,
  search: TranscriptSearcher = searchTranscriptsCommand,
): MeetingSearch {
  const [scope, setScope] = useState(scopeKey);
  const [query, setQuery] = useState('');
  const [debouncedQuery, setDebouncedQuery] = useState('');
  const [result, setResult] = useState<{ query: string; hits: SearchHit[]; done: boolean }>({
    query: '',
    hits: [],
    done: true,
  });
  const generation = useRef(0);
  // Worked out in the render that settles the query, so the summary hits are drawn with it
  // rather than one render later, after the search's effect has run.
  const summaryHits = useMemo(
    () => findSummaryHits(meetings, debouncedQuery),
    [meetings, debouncedQuery],
  );

  if (scope !== scopeKey) {
    setScope(scopeKey);
    setQuery('');
    setDebouncedQuery('');
    setResult({ query: '', hits: [], done: true });
  }

  useEffect(() => {
    const timer = setTimeout(() => setDebouncedQuery(query.trim()), SEARCH_DEBOUNCE_MS);
    return () => clearTimeout(timer);
  }, [query]);

  useEffect(() => {
    const mine = ++generation.current;
    if (debouncedQuery === '') return;
    // A newer search (or a cleared query) takes over: this one stops and its answers are dropped.
    const isCurrent = () => mine === generation.current;
    void runSearch(
      meetings,
      debouncedQuery,
      search,
      (hits, done) => {
        if (isCurrent()) setResult({ query: debouncedQuery, hits, done });
      },
      isCurrent,
      summaryHits,
    ).catch((error) => {
      console.error('search failed', error);
      if (isCurrent()) setResult({ query: debouncedQuery, hits: [], done: true });
    });
  }, [debouncedQuery, meetings, search, summaryHits]);

  const current = debouncedQuery !== '' && result.query === debouncedQuery;
  return {
    query,
    setQuery,
    debouncedQuery,
    hits: current ? result.hits : summaryHits,
    // Searching from the moment a query settles until its last answer arrives.
    searching: debouncedQuery !== '' && !(current && result.done),
  };
}

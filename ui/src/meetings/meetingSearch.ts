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
export const TRANSCRIPTS_PER_CALL = 625;
/** Native calls of one search under way at once: the native side runs them side by side. */
export const CALLS_IN_FLIGHT = 4;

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

/** A transcript's hits, as the native search answers them, without the call's position. */
type LineHits = Omit<TranscriptHit, 'index'>[];

/**
 * The transcript hits of one query by transcript path, for every transcript searched through
 * to its end. A search of the same query started again (the list changed) asks only for the
 * transcripts not in here.
 */
export type TranscriptHitCache = Map<string, LineHits>;

/**
 * Runs one search: `onHits` gets the summary hits at once, then the hits so far after each
 * native answer that added some, and last with `done` set. Stops, without a last call, as soon
 * as `isCurrent` turns false or the native side reports the search overtaken. Transcripts in
 * `known` are not asked for again; those searched through are added to it.
 */
export async function runSearch(
  meetings: readonly MeetingData[],
  query: string,
  search: TranscriptSearcher,
  onHits: (hits: SearchHit[], done: boolean) => void,
  isCurrent: () => boolean,
  summaryHits: readonly SearchHit[] = findSummaryHits(meetings, query),
  known: TranscriptHitCache = new Map(),
): Promise<void> {
  const hits = summaryHits.slice();
  const withTranscript = meetings.filter((m) => m.transcriptPath);
  if (hits.length >= SEARCH_HIT_LIMIT || withTranscript.length === 0) {
    onHits(hits, true);
    return;
  }
  onHits(hits.slice(), false);

  // The transcripts still to search, in list order, a call's worth at a time.
  const pending = [
    ...new Set(withTranscript.map((m) => m.transcriptPath!).filter((p) => !known.has(p))),
  ];
  const slices: string[][] = [];
  for (let from = 0; from < pending.length; from += TRANSCRIPTS_PER_CALL)
    slices.push(pending.slice(from, from + TRANSCRIPTS_PER_CALL));
  // This search's answers by path; a transcript cut short by the limit is in here, not in
  // `known`, as the hits before the cut are all this search will ever show of it.
  const answered = new Map<string, LineHits>();
  const id = newSearchId();
  const ask = async (paths: string[], limit: number): Promise<boolean> => {
    let found: TranscriptHit[] | null;
    try {
      found = await search(id, query, paths, limit);
    } catch (error) {
      // Transcripts that cannot be searched count as empty (for this search only).
      console.error('transcript search failed', error);
      paths.forEach((p) => answered.set(p, []));
      return true;
    }
    if (found === null) return false;
    const byIndex = paths.map((): LineHits => []);
    for (const { index, ...at } of found) byIndex[index]?.push(at);
    // A call that gave its limit stopped at its last hit: the transcripts after it were not
    // searched, and that one perhaps not to its end.
    const cut = found.length >= limit ? (found[found.length - 1]?.index ?? -1) : paths.length;
    paths.forEach((p, i) => {
      if (i < cut) known.set(p, byIndex[i]!);
      else if (i === cut) answered.set(p, byIndex[i]!);
    });
    return true;
  };

  // Several calls at once (the native side runs them side by side); their hits are taken in
  // list order as the answers come.
  const calls: Promise<boolean>[] = [];
  let taken = 0; // answers waited for
  let next = 0; // the next meeting of `withTranscript` whose hits are to be taken
  for (;;) {
    while (calls.length < slices.length && calls.length - taken < CALLS_IN_FLIGHT)
      calls.push(ask(slices[calls.length]!, SEARCH_HIT_LIMIT - hits.length));
    const before = hits.length;
    for (; next < withTranscript.length && hits.length < SEARCH_HIT_LIMIT; next++) {
      const m = withTranscript[next]!;
      const lines = known.get(m.transcriptPath!) ?? answered.get(m.transcriptPath!);
      if (!lines) break;
      for (const at of lines.slice(0, SEARCH_HIT_LIMIT - hits.length))
        hits.push(hitOf(m, 'transcript', at));
    }
    if (next >= withTranscript.length || hits.length >= SEARCH_HIT_LIMIT) break;
    if (hits.length > before) onHits(hits.slice(), false);
    // Every transcript still to take has a call (a call cut short ends the search above).
    if (taken >= calls.length) break;
    const live = await calls[taken++]!;
    if (!live || !isCurrent()) return;
  }
  onHits(hits, true);
}

/** What the search reads of a meeting, and what its hits show. */
function sameSearchedFields(a: MeetingData, b: MeetingData): boolean {
  return (
    a.id === b.id &&
    a.title === b.title &&
    a.folderId === b.folderId &&
    a.summaryMarkdown === b.summaryMarkdown &&
    a.transcriptPath === b.transcriptPath
  );
}

/** True when the two lists hold the same meetings, in order, alike in all the search reads. */
export function sameSearchedList(a: readonly MeetingData[], b: readonly MeetingData[]): boolean {
  return a.length === b.length && a.every((m, i) => m === b[i] || sameSearchedFields(m, b[i]!));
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
  // The list as searched: kept while the meetings change only in what the search does not read
  // (a sync stamp, a ticked task), so such a change neither restarts nor delays the search.
  const [searched, setSearched] = useState(meetings);
  if (searched !== meetings && !sameSearchedList(searched, meetings)) setSearched(meetings);
  const generation = useRef(0);
  // The transcripts searched through for the current query, in this scope.
  const transcriptHits = useRef<{ key: string; known: TranscriptHitCache }>({
    key: '',
    known: new Map(),
  });
  // Worked out in the render that settles the query, so the summary hits are drawn with it
  // rather than one render later, after the search's effect has run.
  const summaryHits = useMemo(
    () => findSummaryHits(searched, debouncedQuery),
    [searched, debouncedQuery],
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
    const key = `${scope}\u0000${debouncedQuery}`;
    if (transcriptHits.current.key !== key) transcriptHits.current = { key, known: new Map() };
    // A newer search (or a cleared query) takes over: this one stops and its answers are dropped.
    const isCurrent = () => mine === generation.current;
    void runSearch(
      searched,
      debouncedQuery,
      search,
      (hits, done) => {
        if (isCurrent()) setResult({ query: debouncedQuery, hits, done });
      },
      isCurrent,
      summaryHits,
      transcriptHits.current.known,
    ).catch((error) => {
      console.error('search failed', error);
      if (isCurrent()) setResult({ query: debouncedQuery, hits: [], done: true });
    });
  }, [debouncedQuery, scope, searched, search, summaryHits]);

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

// Line search over the minutes and transcripts of a list of meetings, used by the meeting list
// and the project page. Summaries are searched before transcripts; the search stops at
// SEARCH_HIT_LIMIT hits.
import { useEffect, useRef, useState } from 'react';
import { invoke } from '../bridge';
import type { MeetingData } from '../types/records';

export const SEARCH_HIT_LIMIT = 200;
export const SEARCH_DEBOUNCE_MS = 200;
/** Transcript reads in flight at once. */
const READ_CONCURRENCY = 8;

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

export type TranscriptReader = (path: string) => Promise<string>;

export const readTranscriptCommand: TranscriptReader = (path) =>
  invoke<string>('read_transcript', { path }).then((text) =>
    typeof text === 'string' ? text : '',
  );

/** Transcript texts by meeting id, with the reads still under way so none runs twice. */
export interface TranscriptCache {
  texts: Map<string, string>;
  pending: Map<string, Promise<void>>;
}

export function newTranscriptCache(): TranscriptCache {
  return { texts: new Map(), pending: new Map() };
}

/**
 * Reads the transcript of every meeting that has one and is not cached yet (a failed read is
 * cached as the empty text), a few at a time, and waits for reads already under way.
 */
export async function fillTranscriptCache(
  meetings: readonly MeetingData[],
  cache: TranscriptCache,
  read: TranscriptReader,
): Promise<void> {
  const waits: Promise<void>[] = [];
  const queue: MeetingData[] = [];
  // A set rather than a scan of the queue per meeting, which grew with the square of the list.
  const queued = new Set<string>();
  for (const m of meetings) {
    if (!m.transcriptPath || cache.texts.has(m.id)) continue;
    const pending = cache.pending.get(m.id);
    if (pending) waits.push(pending);
    else if (!queued.has(m.id)) {
      queued.add(m.id);
      queue.push(m);
    }
  }
  // Every queued read is registered before the first starts, so a search that begins meanwhile
  // waits for it instead of reading again.
  const gates = new Map<string, () => void>();
  for (const m of queue) {
    const done = new Promise<void>((resolve) => gates.set(m.id, resolve));
    cache.pending.set(m.id, done);
    waits.push(done);
  }
  let next = 0;
  const worker = async () => {
    while (next < queue.length) {
      const m = queue[next++]!;
      let text = '';
      try {
        text = await read(m.transcriptPath!);
      } catch {
        text = '';
      }
      cache.texts.set(m.id, text);
      cache.pending.delete(m.id);
      gates.get(m.id)!();
    }
  };
  await Promise.all(
    Array.from({ length: Math.min(READ_CONCURRENCY, queue.length) }, () => worker()),
  );
  await Promise.all(waits);
}

function searchText(
  hits: SearchHit[],
  meeting: MeetingData,
  source: SearchSource,
  text: string,
  query: string,
): void {
  const lines = text.split(/\r?\n/);
  for (let i = 0; i < lines.length && hits.length < SEARCH_HIT_LIMIT; i++) {
    const line = lines[i]!;
    if (line.trim() === '') continue;
    const at = line.toLowerCase().indexOf(query);
    if (at < 0) continue;
    hits.push({
      meetingId: meeting.id,
      meetingTitle: meeting.title,
      ...(meeting.folderId ? { folderId: meeting.folderId } : {}),
      source,
      lineNo: i + 1,
      line,
      matchStart: at,
      matchEnd: at + query.length,
    });
  }
}

/** The hits of `query` in the summaries, then in the cached transcripts, up to the limit. */
export function findHits(
  meetings: readonly MeetingData[],
  query: string,
  transcripts: ReadonlyMap<string, string>,
): SearchHit[] {
  const key = query.toLowerCase();
  const hits: SearchHit[] = [];
  if (key === '') return hits;
  for (const m of meetings) {
    if (hits.length >= SEARCH_HIT_LIMIT) return hits;
    if (m.summaryMarkdown) searchText(hits, m, 'summary', m.summaryMarkdown, key);
  }
  for (const m of meetings) {
    if (hits.length >= SEARCH_HIT_LIMIT) return hits;
    if (m.transcriptPath) searchText(hits, m, 'transcript', transcripts.get(m.id) ?? '', key);
  }
  return hits;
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
 * scope starts with an empty query; the transcript cache lives as long as the component.
 */
export function useMeetingSearch(
  meetings: readonly MeetingData[],
  scopeKey: string,
  read: TranscriptReader = readTranscriptCommand,
): MeetingSearch {
  const [scope, setScope] = useState(scopeKey);
  const [query, setQuery] = useState('');
  const [debouncedQuery, setDebouncedQuery] = useState('');
  const [result, setResult] = useState<{ query: string; hits: SearchHit[] }>({
    query: '',
    hits: [],
  });
  const cache = useRef<TranscriptCache>(null);
  cache.current ??= newTranscriptCache();
  const generation = useRef(0);

  if (scope !== scopeKey) {
    setScope(scopeKey);
    setQuery('');
    setDebouncedQuery('');
    setResult({ query: '', hits: [] });
  }

  useEffect(() => {
    const timer = setTimeout(() => setDebouncedQuery(query.trim()), SEARCH_DEBOUNCE_MS);
    return () => clearTimeout(timer);
  }, [query]);

  useEffect(() => {
    const mine = ++generation.current;
    if (debouncedQuery === '') return;
    const transcripts = cache.current!;
    void fillTranscriptCache(meetings, transcripts, read)
      .then(() => findHits(meetings, debouncedQuery, transcripts.texts))
      .catch((error) => {
        console.error('search failed', error);
        return [];
      })
      .then((hits) => {
        // A newer search (or a cleared query) has taken over: this answer is dropped.
        if (mine === generation.current) setResult({ query: debouncedQuery, hits });
      });
  }, [debouncedQuery, meetings, read]);

  const current = debouncedQuery !== '' && result.query === debouncedQuery;
  return {
    query,
    setQuery,
    debouncedQuery,
    hits: current ? result.hits : [],
    // Searching from the moment a query settles until its answer arrives.
    searching: debouncedQuery !== '' && !current,
  };
}

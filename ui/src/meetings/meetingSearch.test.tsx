import { act, render, renderHook, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { MeetingData } from '../types/records';
import { SearchResults } from '../views/list/SearchResults';
import {
  SEARCH_HIT_LIMIT,
  fillTranscriptCache,
  findHits,
  newTranscriptCache,
  useMeetingSearch,
} from './meetingSearch';

const meeting = (id: string, extra: Partial<MeetingData> = {}): MeetingData => ({
  id,
  title: `会議${id}`,
  date: '2024-06-01T10:00:00+09:00',
  duration: '10:00',
  audioPath: '',
  status: 'done',
  participants: [],
  ...extra,
});

describe('findHits', () => {
  it.each([
    {
      name: 'case-insensitive, first match of a line',
      meetings: [meeting('a', { summaryMarkdown: '## 議題\nABC社 と abc の件\n', folderId: 'f1' })],
      transcripts: {},
      query: 'abc',
      want: [['a', 'summary', 2, 0, 3]],
    },
    {
      name: 'summaries of every meeting before any transcript; blank lines skipped',
      meetings: [
        meeting('a', { transcriptPath: '/t/a', summaryMarkdown: 'x' }),
        meeting('b', { summaryMarkdown: '  \nfoo x' }),
      ],
      transcripts: { a: 'line x\n\n  x  ' },
      query: 'x',
      want: [
        ['a', 'summary', 1, 0, 1],
        ['b', 'summary', 2, 4, 5],
        ['a', 'transcript', 1, 5, 6],
        ['a', 'transcript', 3, 2, 3],
      ],
    },
    {
      name: 'empty query finds nothing',
      meetings: [meeting('a', { summaryMarkdown: 'abc' })],
      transcripts: {},
      query: '',
      want: [],
    },
  ])('$name', ({ meetings, transcripts, query, want }) => {
    const hits = findHits(meetings, query, new Map(Object.entries(transcripts)));
    expect(hits.map((h) => [h.meetingId, h.source, h.lineNo, h.matchStart, h.matchEnd])).toEqual(
      want,
    );
  });

  it('stops at the limit before the transcripts', () => {
    const summary = Array.from({ length: 250 }, (_, i) => `行 ${i} abc`).join('\n');
    const meetings = [meeting('a', { summaryMarkdown: summary, transcriptPath: '/t/a' })];
    const hits = findHits(meetings, 'abc', new Map([['a', 'abc']]));
    expect(hits).toHaveLength(SEARCH_HIT_LIMIT);
    expect(hits.every((h) => h.source === 'summary')).toBe(true);
    render(<SearchResults hits={hits} searching={false} query="abc" onSelect={() => {}} />);
    expect(screen.getByTestId('search-count')).toHaveTextContent('200件+');
  });
});

describe('transcript cache', () => {
  it('reads each uncached transcript once, caching failures as empty', async () => {
    const read = vi.fn((path: string) =>
      path === '/t/bad' ? Promise.reject(new Error('gone')) : Promise.resolve(`text of ${path}`),
    );
    const meetings = [
      meeting('a', { transcriptPath: '/t/a' }),
      meeting('b', { transcriptPath: '/t/bad' }),
      meeting('c'),
    ];
    const cache = newTranscriptCache();
    // Two searches at once share the reads.
    await Promise.all([
      fillTranscriptCache(meetings, cache, read),
      fillTranscriptCache(meetings, cache, read),
    ]);
    await fillTranscriptCache(meetings, cache, read);
    expect(read.mock.calls.map((c) => c[0])).toEqual(['/t/a', '/t/bad']);
    expect(Object.fromEntries(cache.texts)).toEqual({ a: 'text of /t/a', b: '' });
  });
});

describe('useMeetingSearch', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const settle = () => act(() => vi.advanceTimersByTimeAsync(250));

  it('debounces the trimmed query, reads transcripts once, and clears on a new scope', async () => {
    const read = vi.fn(() => Promise.resolve('ABC社の話'));
    const meetings = [meeting('a', { transcriptPath: '/t/a', summaryMarkdown: 'abc' })];
    const { result, rerender } = renderHook(
      ({ scope }) => useMeetingSearch(meetings, scope, read),
      { initialProps: { scope: 'all' } },
    );
    act(() => result.current.setQuery('  abc '));
    expect(result.current.debouncedQuery).toBe('');
    await settle();
    expect(result.current.debouncedQuery).toBe('abc');
    expect(result.current.searching).toBe(false);
    expect(result.current.hits.map((h) => h.source)).toEqual(['summary', 'transcript']);
    act(() => result.current.setQuery('話'));
    await settle();
    expect(result.current.hits).toHaveLength(1);
    expect(read).toHaveBeenCalledOnce();

    rerender({ scope: 'f1' });
    expect(result.current.query).toBe('');
    expect(result.current.hits).toEqual([]);
  });

  it('drops the answer of a search overtaken by a newer one', async () => {
    let release!: (text: string) => void;
    const read = vi.fn((path: string) =>
      path === '/t/slow'
        ? new Promise<string>((resolve) => (release = resolve))
        : Promise.resolve('second line'),
    );
    const slow = [meeting('a', { transcriptPath: '/t/slow' })];
    const fast = [meeting('b', { transcriptPath: '/t/fast' })];
    const { result, rerender } = renderHook(
      ({ meetings }) => useMeetingSearch(meetings, 'all', read),
      { initialProps: { meetings: slow } },
    );
    act(() => result.current.setQuery('line'));
    await settle();
    expect(result.current.searching).toBe(true);
    rerender({ meetings: fast });
    await settle();
    expect(result.current.hits.map((h) => h.meetingId)).toEqual(['b']);
    await act(async () => release('first line'));
    await settle();
    expect(result.current.hits.map((h) => h.meetingId)).toEqual(['b']);
  });
});

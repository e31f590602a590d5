import { act, fireEvent, render, renderHook, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useScriptedShell } from '../../tests/support/scriptedShell';
import type { MeetingData } from '../types/records';
import { MeetingListView } from '../views/list/MeetingListView';
import { SearchResults } from '../views/list/SearchResults';
import {
  SEARCH_HIT_LIMIT,
  TRANSCRIPTS_PER_CALL,
  type TranscriptHit,
  type TranscriptSearcher,
  findSummaryHits,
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

const hit = (index: number, lineNo: number, line = 'x'): TranscriptHit => ({
  index,
  lineNo,
  line,
  matchStart: 0,
  matchEnd: 1,
});

/** A native search whose answers the test releases one call at a time. */
function heldSearcher() {
  const calls: { searchId: number; query: string; paths: string[]; limit: number }[] = [];
  const answers: ((hits: TranscriptHit[] | null) => void)[] = [];
  const search: TranscriptSearcher = (searchId, query, paths, limit) => {
    calls.push({ searchId, query, paths, limit });
    return new Promise((resolve) => answers.push(resolve));
  };
  const answer = (i: number, hits: TranscriptHit[] | null) => act(async () => answers[i]!(hits));
  return { calls, search, answer };
}

describe('findSummaryHits', () => {
  it.each([
    {
      name: 'case-insensitive, first match of a line',
      meetings: [meeting('a', { summaryMarkdown: '## 議題\nABC社 と abc の件\n', folderId: 'f1' })],
      query: 'abc',
      want: [['a', 2, 0, 3]],
    },
    {
      name: 'meetings in list order; blank lines skipped but counted',
      meetings: [
        meeting('a', { summaryMarkdown: 'x' }),
        meeting('b', { summaryMarkdown: '  \nfoo x' }),
      ],
      query: 'x',
      want: [
        ['a', 1, 0, 1],
        ['b', 2, 4, 5],
      ],
    },
    {
      name: 'empty query finds nothing',
      meetings: [meeting('a', { summaryMarkdown: 'abc' })],
      query: '',
      want: [],
    },
  ])('$name', ({ meetings, query, want }) => {
    const hits = findSummaryHits(meetings, query);
    expect(hits.map((h) => [h.meetingId, h.lineNo, h.matchStart, h.matchEnd])).toEqual(want);
  });
});

describe('findSummaryHits after a meeting changes', () => {
  // The summaries are lower-cased once per meeting and kept: a changed meeting must be searched
  // in its new form, whether the store made a new object or changed the text in place.
  it.each([
    {
      name: 'a new object whose summary now holds the query',
      before: '議題なし',
      change: (m: MeetingData) => ({ ...m, summaryMarkdown: '前置き\n予算 ABC の見直し' }),
      want: [['a', 2, 3, 6]],
    },
    {
      name: 'a new object whose summary no longer holds it',
      before: '要旨 ABc',
      change: (m: MeetingData) => ({ ...m, summaryMarkdown: '議題なし' }),
      want: [],
    },
    {
      name: 'the same object with its text changed in place',
      before: '議題なし',
      change: (m: MeetingData) => {
        m.summaryMarkdown = 'x\nabc';
        return m;
      },
      want: [['a', 2, 0, 3]],
    },
    {
      name: 'a new object with the same text',
      before: '要旨 ABc',
      change: (m: MeetingData) => ({ ...m, title: '改題' }),
      want: [['a', 1, 3, 6]],
    },
  ])('$name', ({ before, change, want }) => {
    const meetings = [meeting('a', { summaryMarkdown: before }), meeting('b')];
    const hit = (hits: ReturnType<typeof findSummaryHits>) =>
      hits.map((h) => [h.meetingId, h.lineNo, h.matchStart, h.matchEnd]);
    const first = hit(findSummaryHits(meetings, 'abc'));
    expect(first).toEqual(before.includes('ABc') ? [['a', 1, 3, 6]] : []);
    const after = [change(meetings[0]!), meetings[1]!];
    expect(hit(findSummaryHits(after, 'abc'))).toEqual(want);
  });
});

describe('useMeetingSearch', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const settle = () => act(() => vi.advanceTimersByTimeAsync(250));

  it('shows summary hits at once, then transcript hits in list order as calls answer, and clears on a new scope', async () => {
    const { calls, search, answer } = heldSearcher();
    const meetings = [
      meeting('s', { summaryMarkdown: 'abc' }),
      ...Array.from({ length: TRANSCRIPTS_PER_CALL + 1 }, (_, i) =>
        meeting(`t${i}`, { transcriptPath: `/t/${i}` }),
      ),
    ];
    const { result, rerender } = renderHook(
      ({ scope }) => useMeetingSearch(meetings, scope, search),
      { initialProps: { scope: 'all' } },
    );
    act(() => result.current.setQuery('  abc '));
    await settle();
    expect(result.current.debouncedQuery).toBe('abc');
    expect(result.current.searching).toBe(true);
    expect(result.current.hits.map((h) => h.source)).toEqual(['summary']);
    // Both calls at once, under one id.
    expect(calls).toHaveLength(2);
    expect(calls[0]).toMatchObject({ query: 'abc', limit: SEARCH_HIT_LIMIT - 1 });
    expect(calls[0]!.paths).toHaveLength(TRANSCRIPTS_PER_CALL);
    expect(calls[1]).toMatchObject({ paths: [`/t/${TRANSCRIPTS_PER_CALL}`], limit: 199 });
    expect(calls[1]!.searchId).toBe(calls[0]!.searchId);

    // A later call answering first waits for the one before it: hits stay in list order.
    await answer(1, [hit(0, 2)]);
    expect(result.current.hits.map((h) => h.source)).toEqual(['summary']);
    expect(result.current.searching).toBe(true);

    await answer(0, [hit(3, 7, 'ABC社の話')]);
    expect(result.current.searching).toBe(false);
    expect(result.current.hits.map((h) => [h.meetingId, h.source, h.lineNo])).toEqual([
      ['s', 'summary', 1],
      ['t3', 'transcript', 7],
      [`t${TRANSCRIPTS_PER_CALL}`, 'transcript', 2],
    ]);

    rerender({ scope: 'f1' });
    expect(result.current.query).toBe('');
    expect(result.current.hits).toEqual([]);
  });

  it('takes a call cut short by the limit as far as its last hit', async () => {
    const { calls, search, answer } = heldSearcher();
    const meetings = Array.from({ length: TRANSCRIPTS_PER_CALL + 3 }, (_, i) =>
      meeting(`t${i}`, { transcriptPath: `/t/${i}` }),
    );
    const { result } = renderHook(() => useMeetingSearch(meetings, 'all', search));
    act(() => result.current.setQuery('x'));
    await settle();
    await answer(1, [hit(0, 1), hit(1, 1)]);
    await answer(
      0,
      Array.from({ length: SEARCH_HIT_LIMIT }, (_, i) => hit(10, i + 1)),
    );
    expect(result.current.searching).toBe(false);
    expect(result.current.hits).toHaveLength(SEARCH_HIT_LIMIT);
    expect(new Set(result.current.hits.map((h) => h.meetingId))).toEqual(new Set(['t10']));
    expect(calls).toHaveLength(2);
  });

  it('draws the summary hits in the render that settles the query, before the search runs', async () => {
    const { search } = heldSearcher();
    const meetings = [meeting('s', { summaryMarkdown: 'abc', transcriptPath: '/t/s' })];
    const seen: [string, number][] = [];
    const { result } = renderHook(() => {
      const state = useMeetingSearch(meetings, 'all', search);
      seen.push([state.debouncedQuery, state.hits.length]);
      return state;
    });
    act(() => result.current.setQuery('abc'));
    await settle();
    expect(seen.filter(([q]) => q === 'abc')).not.toContainEqual(['abc', 0]);
    expect(result.current.hits).toHaveLength(1);
  });

  it('asks nothing of the transcripts once the summaries give the limit', async () => {
    const { calls, search } = heldSearcher();
    const summary = Array.from({ length: 250 }, (_, i) => `行 ${i} abc`).join('\n');
    const meetings = [meeting('a', { summaryMarkdown: summary, transcriptPath: '/t/a' })];
    const { result } = renderHook(() => useMeetingSearch(meetings, 'all', search));
    act(() => result.current.setQuery('abc'));
    await settle();
    expect(result.current.searching).toBe(false);
    expect(result.current.hits).toHaveLength(SEARCH_HIT_LIMIT);
    expect(calls).toEqual([]);
    render(
      <SearchResults
        hits={result.current.hits}
        searching={false}
        query="abc"
        onSelect={() => {}}
      />,
    );
    expect(screen.getByTestId('search-count')).toHaveTextContent('200件+');
  });

  it('a new query stops the one before: no further call, its late answer dropped, a newer id', async () => {
    const { calls, search, answer } = heldSearcher();
    const meetings = Array.from({ length: TRANSCRIPTS_PER_CALL * 2 }, (_, i) =>
      meeting(`t${i}`, { transcriptPath: `/t/${i}` }),
    );
    const { result } = renderHook(() => useMeetingSearch(meetings, 'all', search));
    act(() => result.current.setQuery('first'));
    await settle();
    act(() => result.current.setQuery('second'));
    await settle();
    expect(calls.map((c) => c.query)).toEqual(['first', 'first', 'second', 'second']);
    expect(calls[2]!.searchId).toBeGreaterThan(calls[0]!.searchId);

    await answer(0, [hit(0, 1, 'first')]);
    await answer(1, [hit(0, 1, 'first')]);
    expect(calls).toHaveLength(4);
    expect(result.current.hits).toEqual([]);
    expect(result.current.searching).toBe(true);

    await answer(2, [hit(1, 4, 'second')]);
    await answer(3, null); // overtaken on the native side: nothing more is asked or shown
    expect(calls).toHaveLength(4);
    expect(result.current.hits.map((h) => [h.meetingId, h.line])).toEqual([['t1', 'second']]);
    expect(result.current.searching).toBe(true);
  });

  // The native side as it runs: each call takes `ms`, and a call overtaken by a newer search
  // answers null.
  function timedSearcher(ms: number) {
    let newest = 0;
    const asked: string[] = [];
    const search: TranscriptSearcher = (searchId, _query, paths, limit) => {
      newest = Math.max(newest, searchId);
      asked.push(...paths);
      return new Promise((resolve) =>
        setTimeout(() => {
          if (searchId < newest) return resolve(null);
          const found = paths.flatMap((p, i) => (p.endsWith('00') ? [hit(i, 1, p)] : []));
          resolve(found.slice(0, limit));
        }, ms),
      );
    };
    return { search, asked };
  }

  it.each([
    {
      name: 'every meeting restamped (a push batch), calls slower than the changes',
      callMs: 150,
      change: (list: MeetingData[], tick: number) =>
        list.map((m) => ({ ...m, syncedUpdatedAt: tick })),
      askedOnce: true,
    },
    {
      name: "one meeting's title changed each time, calls quicker than the changes",
      callMs: 60,
      change: (list: MeetingData[], tick: number) => [
        { ...list[0]!, title: `会議 ${tick}` },
        ...list.slice(1),
      ],
      askedOnce: false,
    },
  ])(
    'a list changing every 100 ms still yields every hit: $name',
    async ({ callMs, change, askedOnce }) => {
      const { search, asked } = timedSearcher(callMs);
      let list = Array.from({ length: TRANSCRIPTS_PER_CALL * 8 }, (_, i) =>
        meeting(`t${i}`, { transcriptPath: `/t/${i}` }),
      );
      const { result, rerender } = renderHook(
        ({ meetings }) => useMeetingSearch(meetings, 'all', search),
        { initialProps: { meetings: list } },
      );
      act(() => result.current.setQuery('x'));
      for (let tick = 1; tick <= 30; tick++) {
        await act(() => vi.advanceTimersByTimeAsync(100));
        list = change(list, tick);
        rerender({ meetings: list });
      }
      expect(result.current.searching).toBe(false);
      expect(result.current.hits.map((h) => h.line)).toEqual(
        list.map((m) => m.transcriptPath!).filter((p) => p.endsWith('00')),
      );
      if (askedOnce) expect(asked).toHaveLength(list.length);
    },
  );
});

describe('the list searching a large data folder', () => {
  it.each([10, 1200])(
    'with %i meetings asks for hits a slice at a time, never for a whole transcript',
    async (n) => {
      const meetings = Array.from({ length: n }, (_, i) =>
        meeting(`m${i}`, { transcriptPath: `/out/${i}.txt`, summaryMarkdown: '概要' }),
      );
      const shell = useScriptedShell({
        // One hit in the first transcript of each call.
        answers: { search_transcripts: { run: () => [hit(0, 1)] } },
      });
      vi.useFakeTimers();
      try {
        render(
          <MeetingListView
            meetings={meetings}
            folders={[]}
            onSelectMeeting={() => {}}
            onMoveMeetingToFolder={() => {}}
          />,
        );
        const field = screen.getByRole('textbox', { name: '議事録を検索' });
        fireEvent.change(field, { target: { value: 'x' } });
        await act(() => vi.advanceTimersByTimeAsync(1000));
      } finally {
        vi.useRealTimers();
      }
      const names = shell.calls.filter((c) => c.op === 'invoke').map((c) => c.args[0]);
      expect(names).not.toContain('read_transcript');
      const searches = shell.calls.filter(
        (c) => c.op === 'invoke' && c.args[0] === 'search_transcripts',
      );
      expect(searches).toHaveLength(Math.ceil(n / TRANSCRIPTS_PER_CALL));
      expect(await screen.findAllByTestId('search-hit')).toHaveLength(
        Math.min(SEARCH_HIT_LIMIT, Math.ceil(n / TRANSCRIPTS_PER_CALL)),
      );
    },
  );
});

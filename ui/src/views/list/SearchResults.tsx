// The hits of a line search: each line with its match marked, where it was found, and the
// meeting it belongs to. Choosing a hit opens the meeting at that line.
import { SEARCH_HIT_LIMIT, type SearchHit, type SearchJump } from '../../meetings/meetingSearch';
import { useWindowedList } from '../../kit/windowedList';
import { WindowedItems } from '../../kit/WindowedItems';

export interface SearchResultsProps {
  hits: readonly SearchHit[];
  searching: boolean;
  query: string;
  selectedMeetingId?: string | null;
  onSelect(meetingId: string, jump: SearchJump): void;
  /** The name of a hit's project; leave out to show no project. */
  folderName?: (folderId: string) => string;
}

/** The line with the match in a <mark>; the line is only ever text, never markup. */
function MarkedLine({ hit }: { hit: SearchHit }) {
  const { line, matchStart, matchEnd } = hit;
  return (
    <>
      {line.slice(0, matchStart)}
      <mark className="rounded-sm bg-yellow-200 px-0.5 text-inherit dark:bg-yellow-700">
        {line.slice(matchStart, matchEnd)}
      </mark>
      {line.slice(matchEnd)}
    </>
  );
}

/**
 * More hits than fit on a screen render only those on screen: a common word fills the limit
 * from the summaries alone, and laying out all of its rows would hold back their first paint.
 */
export const WINDOW_FROM_HITS = 30;
const ESTIMATED_HIT_PX = 64;

const hitKey = (hit: SearchHit) => `${hit.meetingId}:${hit.source}:${hit.lineNo}`;

export function SearchResults({
  hits,
  searching,
  query,
  selectedMeetingId,
  onSelect,
  folderName,
}: SearchResultsProps) {
  const count = `${hits.length}件${hits.length >= SEARCH_HIT_LIMIT ? '+' : ''}`;
  const windowed = hits.length > WINDOW_FROM_HITS;
  const shown = useWindowedList<HTMLDivElement>(windowed ? hits.length : 0, ESTIMATED_HIT_PX);
  const row = (hit: SearchHit) => {
    const folder = folderName && hit.folderId ? folderName(hit.folderId) : undefined;
    const selected = hit.meetingId === selectedMeetingId;
    return (
      <li key={hitKey(hit)}>
        <button
          type="button"
          data-testid="search-hit"
          onClick={() =>
            onSelect(hit.meetingId, {
              source: hit.source,
              query,
              line: hit.line,
              lineNo: hit.lineNo,
            })
          }
          className={`w-full rounded-md px-3 py-2 text-left hover:bg-neutral-100 dark:hover:bg-neutral-800 ${selected ? 'bg-indigo-50 dark:bg-indigo-950' : ''}`}
        >
          <span className="line-clamp-2 break-words">
            <MarkedLine hit={hit} />
          </span>
          <span className="mt-0.5 block truncate text-xs text-neutral-500">
            {hit.source === 'summary' ? '要約' : '文字起こし'}
            {' · '}
            {hit.meetingTitle}
            {folder !== undefined && ` · ${folder}`}
          </span>
        </button>
      </li>
    );
  };
  return (
    <section data-testid="search-results" aria-label="検索結果" className="flex flex-col gap-2">
      <h2 className="flex items-baseline gap-2 text-xs font-semibold text-neutral-500">
        <span>検索結果</span>
        {!searching && <span data-testid="search-count">{count}</span>}
      </h2>
      {windowed ? (
        <WindowedItems
          window={shown}
          items={hits}
          keyOf={hitKey}
          render={(hit) => <ul className="pb-1">{row(hit)}</ul>}
        />
      ) : (
        hits.length > 0 && <ul className="flex flex-col gap-1">{hits.map(row)}</ul>
      )}
      {/* The summary hits show at once; the transcripts' follow while this stands. */}
      {searching ? (
        <p className="text-neutral-500">検索中...</p>
      ) : (
        hits.length === 0 && <p className="text-neutral-500">一致する行はありません</p>
      )}
    </section>
  );
}

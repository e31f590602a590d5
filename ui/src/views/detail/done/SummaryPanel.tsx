// The minutes without their action-item section, rendered as markdown. Every paragraph and list
// item can be corrected in place; the edit is written back into the markdown line it came from,
// or refused when it cannot be placed, so a shared summary never gets a misplaced change.
import {
  Children,
  type ComponentProps,
  createContext,
  isValidElement,
  type ReactNode,
  useContext,
  useEffect,
  useState,
} from 'react';
import Markdown from 'react-markdown';
import remarkGfm from 'remark-gfm';
import { useMainAppServices } from '../../../app/mainAppServices';
import { openUrl } from '../../../bridge';
import { ClickToEditText } from '../../../components/ClickToEditText';
import { copyText } from '../../../kit/copyText';
import type { CorrectionPair } from '../../../meetings/TextDiff';
import {
  applySummaryEdit,
  type BlockRange,
  blockKey,
  blockLineRange,
} from '../../../meetings/textCorrections';
import { externalLinkTarget } from './markdownLinks';

export const NO_SUMMARY_TEXT = 'AI要約はまだありません';
export const UNPLACEABLE_TEXT = 'この行は直せませんでした。変更は保存していません。';
const COPIED_MS = 2000;

interface HastNode {
  type: string;
  value?: string;
  tagName?: string;
  children?: HastNode[];
}

/** The text of a rendered block: its text pieces and those of nested elements, joined. */
function plainText(node: HastNode | undefined, skipLists = false): string {
  if (!node) return '';
  if (node.type === 'text') return node.value ?? '';
  if (skipLists && (node.tagName === 'ul' || node.tagName === 'ol')) return '';
  return (node.children ?? []).map((c) => plainText(c, skipLists)).join('');
}

function hasParagraph(node: HastNode | undefined): boolean {
  return (node?.children ?? []).some((c) => c.tagName === 'p');
}

interface BlockTools {
  commit(range: BlockRange | null, key: string): (newText: string, oldText: string) => boolean;
  under(key: string): ReactNode;
}

const BlockToolsContext = createContext<BlockTools | null>(null);

// The renderer's components stay the same functions across renders, so a block being edited
// keeps its state while the page around it changes.
function Paragraph({ node, children }: ComponentProps<'p'> & { node?: HastNode }) {
  const tools = useContext(BlockToolsContext)!;
  const text = plainText(node);
  const range = blockLineRange(node as Parameters<typeof blockLineRange>[0]);
  const key = blockKey(range, text);
  return (
    <div className="my-2">
      <ClickToEditText as="p" text={text} onCommit={tools.commit(range, key)}>
        {children}
      </ClickToEditText>
      {tools.under(key)}
    </div>
  );
}

function ListItem({ node, children }: ComponentProps<'li'> & { node?: HastNode }) {
  const tools = useContext(BlockToolsContext)!;
  // A loose list item holds paragraphs, which are edited on their own.
  if (hasParagraph(node)) return <li>{children}</li>;
  const text = plainText(node, true);
  const range = blockLineRange(node as Parameters<typeof blockLineRange>[0]);
  const key = blockKey(range, text);
  const all = Children.toArray(children);
  const kept = all.filter(
    (c) => isValidElement(c) && (c.type === 'ul' || c.type === 'ol' || c.type === 'input'),
  );
  const box = kept.filter((c) => isValidElement(c) && c.type === 'input');
  const lists = kept.filter((c) => !(isValidElement(c) && c.type === 'input'));
  const inline = all.filter((c) => !kept.includes(c));
  return (
    <li>
      {box}
      <ClickToEditText text={text} onCommit={tools.commit(range, key)}>
        {inline}
      </ClickToEditText>
      {tools.under(key)}
      {lists}
    </li>
  );
}

/** A web address opens in the browser; any other target is shown as its text. */
function Link({ href, children }: ComponentProps<'a'>) {
  const url = externalLinkTarget(href);
  if (url === null) return <>{children}</>;
  return (
    <a
      href={url}
      onClick={(event) => {
        // The click neither navigates the window nor starts an edit of the block around it.
        event.preventDefault();
        event.stopPropagation();
        openUrl(url).catch((error) => console.error('openUrl failed', error));
      }}
    >
      {children}
    </a>
  );
}

const COMPONENTS = { p: Paragraph, li: ListItem, a: Link };
const PLUGINS = [remarkGfm];

export interface SummaryPanelProps {
  meetingId: string;
  title: string;
  /** The whole summary markdown. */
  summary: string;
  /** The summary without its action-item section. */
  rest: string;
  /** Hands the edited markdown on; the panel shows the prompt for `pairs` under the block. */
  onSave(markdown: string, pairs: CorrectionPair[]): void;
}

export function SummaryPanel({ meetingId, title, summary, rest, onSave }: SummaryPanelProps) {
  const services = useMainAppServices();
  const [copied, setCopied] = useState(false);
  const [prompt, setPrompt] = useState<{ key: string; pairs: CorrectionPair[] } | null>(null);
  const [failed, setFailed] = useState<{ key: string; summary: string } | null>(null);
  const [shownFor, setShownFor] = useState(meetingId);
  if (shownFor !== meetingId) {
    setShownFor(meetingId);
    setFailed(null);
    setCopied(false);
  }

  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), COPIED_MS);
    return () => clearTimeout(timer);
  }, [copied]);

  if (summary.trim() === '') return <p className="text-sm text-neutral-500">{NO_SUMMARY_TEXT}</p>;

  const copy = async () => {
    const heading = title.trim() || '議事録';
    const ok = await copyText(`${heading}\n\n${summary}`);
    if (ok) setCopied(true);
    else console.error('要約のコピーに失敗');
  };

  // The note of an unplaced edit stays until closed or the summary changes.
  const failedKey = failed && failed.summary === summary ? failed.key : null;

  const commit = (range: BlockRange | null, key: string) => (newText: string, oldText: string) =>
    applySummaryEdit(
      summary,
      range,
      oldText,
      newText,
      (markdown, pairs) => {
        setFailed(null);
        setPrompt(pairs.length > 0 ? { key, pairs } : null);
        onSave(markdown, pairs);
      },
      () => setFailed({ key, summary }),
    ) !== 'unlocatable';

  const under = (key: string): ReactNode => (
    <>
      {failedKey === key && (
        <span role="alert" className="mt-1 flex items-center gap-2 text-xs text-red-600">
          {UNPLACEABLE_TEXT}
          <button type="button" onClick={() => setFailed(null)} className="underline">
            閉じる
          </button>
        </span>
      )}
      {prompt?.key === key && (
        <span className="mt-1 block" data-testid="summary-correction-prompt">
          {services.renderCorrectionPrompt(prompt.pairs, () =>
            setPrompt((p) => (p?.key === key ? null : p)),
          )}
        </span>
      )}
    </>
  );

  return (
    <div data-testid="summary-panel">
      <div className="flex justify-end">
        <button
          type="button"
          title="要約を全文コピー（共有用・タイトル＋決定事項＋タスク込み）"
          onClick={() => void copy()}
          className="rounded-md border border-neutral-300 px-2 py-0.5 text-xs dark:border-neutral-600"
        >
          {copied ? 'コピーしました' : '要約をコピー'}
        </button>
      </div>
      <div
        className="summary-markdown prose prose-sm max-w-none dark:prose-invert [&_.contains-task-list]:list-none [&_.contains-task-list]:pl-0"
        data-search-section="summary"
      >
        <BlockToolsContext.Provider value={{ commit, under }}>
          <Markdown remarkPlugins={PLUGINS} skipHtml components={COMPONENTS}>
            {rest}
          </Markdown>
        </BlockToolsContext.Provider>
      </div>
    </div>
  );
}

// A text that turns into an auto-growing text area when clicked. Enter (without Shift) or
// leaving the field commits, Escape restores; keys that belong to an input-method composition
// are left alone.
import { type KeyboardEvent, type ReactNode, useLayoutEffect, useRef, useState } from 'react';
import { isImeComposing } from '../kit/platformFlags';

export interface ClickToEditTextProps {
  text: string;
  /**
   * Gets the trimmed new text and the old text. Answering false (or a promise of false) rejects
   * the edit: the old text shows again.
   */
  onCommit(newText: string, oldText: string): boolean | void | Promise<boolean | void>;
  className?: string;
  /** Element of the shown text; a span unless given. */
  as?: 'span' | 'div' | 'p' | 'li';
  /**
   * What is shown in place of `text` while not editing (the formatted form of the same text);
   * an edit still starts from `text`.
   */
  children?: ReactNode;
}

export function ClickToEditText({
  text,
  onCommit,
  className,
  as = 'span',
  children,
}: ClickToEditTextProps) {
  const [editing, setEditing] = useState(false);
  const [draft, setDraft] = useState(text);
  // The text shown after a commit until the owner hands the new text down (or refuses it).
  const [shown, setShown] = useState<string | null>(null);
  const areaRef = useRef<HTMLTextAreaElement>(null);
  // Enter commits and the blur that follows must not commit twice.
  const done = useRef(false);
  const oldText = useRef(text);
  const [lastText, setLastText] = useState(text);
  if (lastText !== text) {
    setLastText(text);
    setShown(null);
  }

  useLayoutEffect(() => {
    const area = areaRef.current;
    if (!editing || !area) return;
    area.style.height = 'auto';
    area.style.height = `${area.scrollHeight}px`;
  }, [editing, draft]);

  const start = () => {
    oldText.current = text;
    done.current = false;
    setDraft(text);
    setEditing(true);
  };

  const finish = (commit: boolean) => {
    if (done.current) return;
    done.current = true;
    setEditing(false);
    const old = oldText.current;
    const next = draft.trim();
    if (!commit || next === '' || next === old) {
      setShown(null);
      return;
    }
    setShown(next);
    const answer = onCommit(next, old);
    const settle = (ok: boolean | void) => {
      if (ok === false) setShown(null);
    };
    if (answer instanceof Promise) answer.then(settle, () => setShown(null));
    else settle(answer);
  };

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (isImeComposing(event)) return;
    if (event.key === 'Enter' && !event.shiftKey) {
      event.preventDefault();
      finish(true);
    } else if (event.key === 'Escape') {
      event.preventDefault();
      finish(false);
    }
  };

  if (editing)
    return (
      <textarea
        ref={areaRef}
        className={className ?? 'w-full resize-none rounded border border-sky-300 px-1'}
        value={draft}
        rows={1}
        autoFocus
        onChange={(e) => setDraft(e.target.value)}
        onKeyDown={onKeyDown}
        onBlur={() => finish(true)}
      />
    );
  const Tag = as;
  return (
    <Tag className={className} title="クリックして編集" onClick={start}>
      {shown ?? children ?? text}
    </Tag>
  );
}

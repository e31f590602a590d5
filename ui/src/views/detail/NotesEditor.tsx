// The meeting's own notes: a small rich-text editor whose HTML is reported a second after the
// last change, at once when the editor loses focus, and on the way out when still pending.
// Stored notes may come from another device: they enter only through the editor's schema,
// which knows headings, paragraphs, lists and a few marks, so markup outside it (pictures,
// scripts, handlers) is dropped.
import { type Editor, EditorContent, useEditor, useEditorState } from '@tiptap/react';
import { Placeholder } from '@tiptap/extensions';
import StarterKit from '@tiptap/starter-kit';
import { useEffect, useRef, useState } from 'react';
import { isWindows } from '../../kit/platformFlags';

const REPORT_DELAY_MS = 1000;

export interface NotesEditorProps {
  /** The meeting the notes belong to; mount one editor per meeting. */
  meetingId: string;
  /** The stored notes (HTML). Read when the editor is made, and again when they change while
   * nothing typed waits to be reported (the pull brought another device's notes). */
  notes: string | undefined;
  onChange(meetingId: string, html: string): void;
  placeholder?: string;
}

interface ToolButton {
  label: string;
  glyph: string;
  active(editor: Editor): boolean;
  run(editor: Editor): void;
}

function toolButtons(): ToolButton[] {
  const modifier = isWindows() ? 'Ctrl+' : '⌘';
  return [
    {
      label: '見出し',
      glyph: 'H',
      active: (e) => e.isActive('heading', { level: 2 }),
      run: (e) => e.chain().focus().toggleHeading({ level: 2 }).run(),
    },
    {
      label: `太字 ${modifier}B`,
      glyph: 'B',
      active: (e) => e.isActive('bold'),
      run: (e) => e.chain().focus().toggleBold().run(),
    },
    {
      label: `斜体 ${modifier}I`,
      glyph: 'I',
      active: (e) => e.isActive('italic'),
      run: (e) => e.chain().focus().toggleItalic().run(),
    },
    {
      label: '箇条書き',
      glyph: '•',
      active: (e) => e.isActive('bulletList'),
      run: (e) => e.chain().focus().toggleBulletList().run(),
    },
  ];
}

/** The placeholder follows the newest prop; the editor itself is made once. */
function placeholderHolder(first: string | undefined) {
  let text = first;
  return {
    set: (next: string | undefined) => {
      text = next;
    },
    get: () => text ?? 'メモを入力...',
  };
}

export function NotesEditor({ meetingId, notes, onChange, placeholder }: NotesEditorProps) {
  // The meeting is fixed for the editor's life: a report always goes to the meeting whose
  // notes were typed, even when it arrives after another meeting is shown.
  const [owner] = useState(meetingId);
  const report = useRef(onChange);
  const [hint] = useState(() => placeholderHolder(placeholder));
  useEffect(() => {
    report.current = onChange;
    hint.set(placeholder);
  });
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  // The HTML of a change not reported yet; null when everything typed was reported.
  const pending = useRef<string | null>(null);

  const flush = () => {
    clearTimeout(timer.current);
    timer.current = undefined;
    const html = pending.current;
    pending.current = null;
    if (html !== null) report.current(owner, html);
  };

  const editor = useEditor({
    extensions: [
      // Level-2 headings, bold, italic and bullet lists only; whatever else is pasted or
      // stored enters as plain paragraphs and text.
      StarterKit.configure({
        heading: { levels: [2] },
        codeBlock: false,
        blockquote: false,
        horizontalRule: false,
        code: false,
        orderedList: false,
        strike: false,
        underline: false,
        link: false,
      }),
      Placeholder.configure({ placeholder: hint.get }),
    ],
    content: notes ?? '',
    immediatelyRender: true,
    shouldRerenderOnTransaction: false,
    editorProps: { attributes: { 'aria-label': 'メモ', class: 'notes-editor-content' } },
    onUpdate: ({ editor: e }) => {
      pending.current = e.getHTML();
      clearTimeout(timer.current);
      timer.current = setTimeout(flush, REPORT_DELAY_MS);
    },
    onBlur: flush,
  });

  // Notes changed elsewhere replace the shown ones, unless something typed here is unreported.
  useEffect(() => {
    if (!editor || pending.current !== null) return;
    const stored = notes ?? '';
    if (stored !== editor.getHTML()) editor.commands.setContent(stored, { emitUpdate: false });
  }, [editor, notes]);

  // Going away (another meeting, another view) still saves what was typed.
  useEffect(
    () => () => {
      flush();
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps -- runs once, on the way out
    [],
  );

  const [buttons] = useState(toolButtons);
  const active = useEditorState({
    editor,
    selector: ({ editor: e }) => (e ? buttons.map((b) => b.active(e)) : buttons.map(() => false)),
  });

  return (
    <div
      data-testid="notes-editor"
      className="rounded-lg border border-neutral-200 dark:border-neutral-700"
    >
      <div
        role="toolbar"
        aria-label="メモの書式"
        className="flex gap-1 border-b border-neutral-200 px-2 py-1 dark:border-neutral-700"
      >
        {buttons.map((b, i) => (
          <button
            key={b.label}
            type="button"
            aria-label={b.label}
            title={b.label}
            aria-pressed={active?.[i] ?? false}
            // Keep the text selection: the command applies to it.
            onMouseDown={(e) => e.preventDefault()}
            onClick={() => editor && b.run(editor)}
            className={`h-7 min-w-7 rounded px-1.5 text-sm hover:bg-neutral-100 dark:hover:bg-neutral-800 ${
              active?.[i] ? 'bg-neutral-200 dark:bg-neutral-700' : ''
            } ${b.glyph === 'B' ? 'font-bold' : b.glyph === 'I' ? 'italic' : ''}`}
          >
            {b.glyph}
          </button>
        ))}
      </div>
      <EditorContent editor={editor} className="prose-notes min-h-24 px-3 py-2" />
    </div>
  );
}

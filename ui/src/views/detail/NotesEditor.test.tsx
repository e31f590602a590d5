import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { scriptedShell } from '../../../tests/support/scriptedShell';
import { setShellAdapter } from '../../bridge';
import { NotesEditor } from './NotesEditor';

// The editor's own element carries the editor (ProseMirror's view keeps it there); typing goes
// through its commands, as the keyboard's input would.
function typeInto(text: string) {
  const dom = screen.getByLabelText('メモ') as HTMLElement & {
    editor?: { commands: { insertContent(t: string): boolean; focus(): boolean } };
  };
  act(() => {
    dom.editor!.commands.insertContent(text);
  });
}

beforeEach(() => {
  setShellAdapter(scriptedShell({ platform: 'windows' }));
  vi.useFakeTimers();
});
afterEach(() => vi.useRealTimers());

it('typing every half second for 3 s reports once, 1 s after the last key', () => {
  const onChange = vi.fn();
  render(<NotesEditor meetingId="m1" notes="" onChange={onChange} />);
  for (let i = 0; i < 6; i++) {
    typeInto('あ');
    act(() => void vi.advanceTimersByTime(500));
  }
  expect(onChange).not.toHaveBeenCalled();
  act(() => void vi.advanceTimersByTime(499));
  expect(onChange).not.toHaveBeenCalled();
  act(() => void vi.advanceTimersByTime(1));
  expect(onChange).toHaveBeenCalledExactlyOnceWith('m1', '<p>ああああああ</p>');
});

it('leaving the editor reports at once; an unchanged editor reports nothing', () => {
  const onChange = vi.fn();
  render(<NotesEditor meetingId="m1" notes="<p>議題</p>" onChange={onChange} />);
  fireEvent.blur(screen.getByLabelText('メモ'));
  typeInto('と結論');
  act(() => void vi.advanceTimersByTime(300));
  fireEvent.blur(screen.getByLabelText('メモ'));
  expect(onChange).toHaveBeenCalledExactlyOnceWith('m1', expect.stringContaining('と結論'));
  act(() => void vi.advanceTimersByTime(2000));
  expect(onChange).toHaveBeenCalledTimes(1);
});

it('notes typed just before another meeting is shown go to the first meeting', () => {
  const onChange = vi.fn();
  const { rerender } = render(<NotesEditor key="m1" meetingId="m1" notes="" onChange={onChange} />);
  typeInto('一つ目の会議のメモ');
  act(() => void vi.advanceTimersByTime(400));
  rerender(<NotesEditor key="m2" meetingId="m2" notes="<p>二つ目</p>" onChange={onChange} />);
  expect(onChange).toHaveBeenCalledExactlyOnceWith('m1', '<p>一つ目の会議のメモ</p>');
  expect(screen.getByLabelText('メモ')).toHaveTextContent('二つ目');
  act(() => void vi.advanceTimersByTime(2000));
  expect(onChange).toHaveBeenCalledTimes(1);
});

it('stored notes enter through the schema: no picture, no handler runs', () => {
  const ran = vi.fn();
  (window as unknown as { __notesRan: () => void }).__notesRan = ran;
  render(
    <NotesEditor
      meetingId="m1"
      notes={
        '<h1>見出し</h1><h2>小見出し</h2><p>本文<img src=x onerror="window.__notesRan()"></p>' +
        '<script>window.__notesRan()</script><pre><code>x</code></pre><blockquote>引用</blockquote>'
      }
      onChange={vi.fn()}
    />,
  );
  act(() => void vi.advanceTimersByTime(100));
  const editor = screen.getByLabelText('メモ');
  expect(editor.querySelector('h2')).toHaveTextContent('小見出し');
  expect(editor.querySelector('img, script, pre, code, blockquote, h1, [onerror]')).toBeNull();
  expect(editor).toHaveTextContent('見出し');
  expect(editor).toHaveTextContent('本文');
  expect(editor).toHaveTextContent('引用');
  expect(ran).not.toHaveBeenCalled();
});

// Stored notes from another device and pasted content keep only the formats the toolbar offers.
it.each([
  [
    'stored',
    (html: string) => render(<NotesEditor meetingId="m1" notes={html} onChange={vi.fn()} />),
  ],
  [
    'pasted',
    (html: string) => {
      render(<NotesEditor meetingId="m1" notes="" onChange={vi.fn()} />);
      const dom = screen.getByLabelText('メモ') as HTMLElement & {
        editor?: { view: { pasteHTML(h: string): boolean } };
      };
      // The test page has no clipboard events; the paste only needs one to hand around.
      globalThis.ClipboardEvent ??= class extends Event {} as unknown as typeof ClipboardEvent;
      act(() => void dom.editor!.view.pasteHTML(html));
    },
  ],
])('%s notes keep headings, bold, italic and bullet lists only', (_how, enter) => {
  enter(
    '<h2>議題</h2><p><strong>太</strong><em>斜</em><s>消</s><u>下線</u>' +
      '<a href="https://example.com/">リンク</a></p><ul><li>点</li></ul><ol><li>番号</li></ol>',
  );
  const editor = screen.getByLabelText('メモ');
  expect(editor.querySelector('h2')).toHaveTextContent('議題');
  expect(editor.querySelector('strong')).toHaveTextContent('太');
  expect(editor.querySelector('em')).toHaveTextContent('斜');
  expect(editor.querySelector('ul li')).toHaveTextContent('点');
  expect(editor.querySelector('ol, s, u, a')).toBeNull();
  for (const text of ['消', '下線', 'リンク', '番号']) expect(editor).toHaveTextContent(text);
});

it.each([
  ['windows', ['見出し', '太字 Ctrl+B', '斜体 Ctrl+I', '箇条書き']],
  ['macos', ['見出し', '太字 ⌘B', '斜体 ⌘I', '箇条書き']],
])('toolbar on %s', (platform, labels) => {
  setShellAdapter(scriptedShell({ platform }));
  render(
    <NotesEditor meetingId="m1" notes="" onChange={vi.fn()} placeholder="会議中のメモを入力..." />,
  );
  const toolbar = screen.getByRole('toolbar');
  expect([...toolbar.querySelectorAll('button')].map((b) => b.getAttribute('aria-label'))).toEqual(
    labels,
  );
  expect(screen.getByLabelText('メモ').querySelector('[data-placeholder]')).toHaveAttribute(
    'data-placeholder',
    '会議中のメモを入力...',
  );
});

import { fireEvent, render, screen } from '@testing-library/react';
import { expect, it, vi } from 'vitest';
import { scriptedShell } from '../../../../tests/support/scriptedShell';
import { setShellAdapter } from '../../../bridge';
import { SummaryPanel } from './SummaryPanel';

function renderMinutes(markdown: string) {
  const shell = scriptedShell();
  setShellAdapter(shell);
  render(
    <SummaryPanel
      meetingId="m1"
      title="定例"
      summary={markdown}
      rest={markdown}
      onSave={vi.fn()}
    />,
  );
  const opened = () => shell.calls.filter((c) => c.op === 'openUrl').map((c) => c.args[0]);
  return { opened };
}

// A link the minutes carry must never navigate the window: only a web address opens, in the
// browser; every other target is its text alone.
it.each([
  ['http', 'http://example.com/a', 'http://example.com/a'],
  ['https', 'https://example.com/資料?q=1', 'https://example.com/%E8%B3%87%E6%96%99?q=1'],
  ['relative', '/', null],
  ['javascript', 'javascript:alert(1)', null],
  ['local file', '/local-file/%2Fhome%2Fa%2Fsecret.txt', null],
  ['mail', 'mailto:a@example.com', null],
])('a %s link in a paragraph, a heading and a list item', (_kind, href, opens) => {
  const { opened } = renderMinutes(
    [`## 見出し [資料H](${href})`, '', `本文 [資料P](${href})`, '', `- 項目 [資料L](${href})`].join(
      '\n',
    ),
  );
  for (const label of ['資料H', '資料P', '資料L']) {
    expect(screen.getByTestId('summary-panel')).toHaveTextContent(label);
    if (opens === null) continue;
    const shown = screen.getByText(label);
    expect(shown.closest('a')).toHaveAttribute('href', opens);
    fireEvent.click(shown);
    // The click opens the address and does not start an edit of the block.
    expect(screen.queryByRole('textbox')).toBeNull();
  }
  expect(opened()).toEqual(opens === null ? [] : [opens, opens, opens]);
  expect(document.querySelectorAll('a')).toHaveLength(opens === null ? 0 : 3);
});

it('shows the inline formatting of a block and edits its plain text', () => {
  renderMinutes('- **田中**: 見積を`送付`');
  const bold = screen.getByText('田中');
  expect(bold.tagName).toBe('STRONG');
  expect(screen.getByText('送付').tagName).toBe('CODE');
  fireEvent.click(bold);
  expect(screen.getByRole('textbox')).toHaveValue('田中: 見積を送付');
});

import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { ClickToEditText } from './ClickToEditText';

function setup(answer: boolean | void | Promise<boolean> = undefined, text = '見積を送付') {
  const onCommit = vi.fn(() => answer);
  render(<ClickToEditText text={text} onCommit={onCommit} />);
  fireEvent.click(screen.getByTitle('クリックして編集'));
  const area = screen.getByRole('textbox') as HTMLTextAreaElement;
  return { onCommit, area };
}

describe('ClickToEditText', () => {
  it('commits the trimmed text on Enter and shows it', () => {
    const { onCommit, area } = setup();
    fireEvent.change(area, { target: { value: '  見積書を送付 ' } });
    fireEvent.keyDown(area, { key: 'Enter' });
    expect(onCommit).toHaveBeenCalledExactlyOnceWith('見積書を送付', '見積を送付');
    expect(screen.getByTitle('クリックして編集')).toHaveTextContent('見積書を送付');
  });

  it('commits when leaving the field', () => {
    const { onCommit, area } = setup();
    fireEvent.change(area, { target: { value: '見積書' } });
    fireEvent.blur(area);
    expect(onCommit).toHaveBeenCalledExactlyOnceWith('見積書', '見積を送付');
  });

  it.each([
    ['empty text', '   ', 'Enter'],
    ['the old text', '見積を送付 ', 'Enter'],
    ['Escape', '別の文', 'Escape'],
  ])('restores without reporting on %s', (_case, value, key) => {
    const { onCommit, area } = setup();
    fireEvent.change(area, { target: { value } });
    fireEvent.keyDown(area, { key });
    expect(onCommit).not.toHaveBeenCalled();
    expect(screen.getByTitle('クリックして編集')).toHaveTextContent('見積を送付');
  });

  it('leaves Enter and Escape of a composition alone; Shift+Enter does not commit', () => {
    const { onCommit, area } = setup();
    fireEvent.change(area, { target: { value: 'けんせき' } });
    fireEvent.keyDown(area, { key: 'Enter', isComposing: true });
    fireEvent.keyDown(area, { key: 'Escape', keyCode: 229 });
    fireEvent.keyDown(area, { key: 'Enter', shiftKey: true });
    expect(onCommit).not.toHaveBeenCalled();
    expect(screen.getByRole('textbox')).toBeInTheDocument();
  });

  it('shows the old text again when the handler answers false', async () => {
    const { area } = setup(Promise.resolve(false));
    fireEvent.change(area, { target: { value: '直せない文' } });
    fireEvent.keyDown(area, { key: 'Enter' });
    expect(await screen.findByText('見積を送付')).toBeInTheDocument();
  });

  it('shows text handed down by its owner', () => {
    const onCommit = vi.fn();
    const { rerender } = render(<ClickToEditText text="古い" onCommit={onCommit} />);
    rerender(<ClickToEditText text="新しい" onCommit={onCommit} />);
    expect(screen.getByTitle('クリックして編集')).toHaveTextContent('新しい');
  });
});

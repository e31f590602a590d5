import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { FolderData } from '../types/records';
import { BrandDotMark } from './BrandDotMark';
import { NoticeCard } from './NoticeCard';
import { ProjectPicker } from './ProjectPicker';
import { Wordmark } from './Wordmark';

const folders: FolderData[] = [
  { id: 'f1', name: '営業' },
  { id: 'f2', name: 'Design Review' },
];

describe('ProjectPicker', () => {
  it('selects an existing project instead of creating one, and not while composing', () => {
    const onSelect = vi.fn();
    const onCreate = vi.fn();
    render(<ProjectPicker folders={folders} onSelect={onSelect} onCreate={onCreate} />);
    fireEvent.click(screen.getByRole('button', { name: '+ プロジェクト' }));
    const field = screen.getByPlaceholderText('プロジェクト名');
    expect(field).toHaveFocus();
    fireEvent.change(field, { target: { value: ' 営業 ' } });
    expect(screen.queryByText(/を作る$/)).toBeNull();
    fireEvent.keyDown(field, { key: 'Enter', keyCode: 229 });
    expect(onSelect).not.toHaveBeenCalled();
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(onSelect).toHaveBeenCalledWith('f1');
    expect(onCreate).not.toHaveBeenCalled();
    expect(screen.queryByPlaceholderText('プロジェクト名')).toBeNull();
  });

  it('creates a missing project and selects what the store returns', async () => {
    const onSelect = vi.fn();
    const onCreate = vi.fn((name: string) => ({ id: 'folder-1', name }));
    render(<ProjectPicker folders={folders} onSelect={onSelect} onCreate={onCreate} />);
    fireEvent.click(screen.getByRole('button', { name: '+ プロジェクト' }));
    const field = screen.getByPlaceholderText('プロジェクト名');
    fireEvent.change(field, { target: { value: 'design' } });
    expect(screen.getByRole('option', { name: 'Design Review' })).toBeInTheDocument();
    fireEvent.change(field, { target: { value: ' 採用 ' } });
    fireEvent.click(screen.getByRole('button', { name: '「採用」を作る' }));
    await vi.waitFor(() => expect(onSelect).toHaveBeenCalledWith('folder-1'));
    expect(onCreate).toHaveBeenCalledWith('採用');
  });

  it('shows the chip, clears it, and says when nothing matches without creating', () => {
    const onSelect = vi.fn();
    render(<ProjectPicker folders={folders} selectedId="f2" onSelect={onSelect} />);
    fireEvent.click(screen.getByTitle('プロジェクトを変更'));
    fireEvent.change(screen.getByPlaceholderText('プロジェクト名'), { target: { value: 'zzz' } });
    expect(screen.getByText('見つかりません')).toBeInTheDocument();
    fireEvent.keyDown(screen.getByPlaceholderText('プロジェクト名'), { key: 'Escape' });
    expect(screen.queryByPlaceholderText('プロジェクト名')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'プロジェクトから外す' }));
    expect(onSelect).toHaveBeenCalledWith(undefined);
  });

  it('closes on a press outside', () => {
    render(<ProjectPicker folders={folders} onSelect={() => {}} />);
    fireEvent.click(screen.getByRole('button', { name: '+ プロジェクト' }));
    fireEvent.mouseDown(document.body);
    expect(screen.queryByPlaceholderText('プロジェクト名')).toBeNull();
  });
});

describe('brand and notices', () => {
  it('draws the mark at 320/270 of its width and names the wordmark', () => {
    render(
      <>
        <BrandDotMark size={54} />
        <Wordmark />
      </>,
    );
    expect(screen.getByTestId('brand-dot-mark')).toHaveAttribute('height', '64');
    expect(screen.getByRole('img', { name: 'Tesmera' })).toBeInTheDocument();
  });

  it.each([
    ['題名', [], null],
    ['題名\n本文', ['本文'], null],
    ['題名\n一\n二\n最後', ['一', '二'], '最後'],
  ])('lays out %j', (text, body, emphasis) => {
    const onClose = vi.fn();
    render(<NoticeCard text={text} onClose={onClose} />);
    const card = screen.getByTestId('notice-card');
    const paragraphs = [...card.querySelectorAll('p')].map((p) => p.textContent);
    expect(paragraphs).toEqual(['題名', ...body, ...(emphasis ? [emphasis] : [])]);
    if (emphasis) expect(screen.getByText(emphasis)).toHaveClass('font-semibold');
    fireEvent.click(screen.getByRole('button', { name: '閉じる' }));
    expect(onClose).toHaveBeenCalledOnce();
  });
});

import { act, fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { WHATS_NEW } from '../kit/whatsNew';
import { OnboardingDialog } from './OnboardingDialog';
import { WhatsNewDialog } from './WhatsNewDialog';

describe('first-run dialogs', () => {
  it('answers the trimmed name, Enter included, but not while composing', () => {
    vi.useFakeTimers();
    const onComplete = vi.fn();
    render(<OnboardingDialog onComplete={onComplete} />);
    const input = screen.getByPlaceholderText('例: 山田太郎');
    act(() => void vi.advanceTimersByTime(100));
    expect(input).toHaveFocus();
    vi.useRealTimers();

    const start = screen.getByRole('button', { name: 'はじめる' });
    fireEvent.change(input, { target: { value: '   ' } });
    expect(start).toBeDisabled();
    fireEvent.change(input, { target: { value: ' 山田 ' } });
    fireEvent.keyDown(input, { key: 'Enter', isComposing: true });
    expect(onComplete).not.toHaveBeenCalled();
    fireEvent.keyDown(input, { key: 'Enter' });
    fireEvent.click(start);
    fireEvent.click(screen.getByRole('button', { name: 'あとで設定する' }));
    expect(onComplete.mock.calls).toEqual([['山田'], ['山田'], ['']]);
  });

  it("shows every entry of what's new and closes", () => {
    const onClose = vi.fn();
    render(<WhatsNewDialog version="0.4.87" entries={WHATS_NEW} onClose={onClose} />);
    expect(screen.getByText('v0.4.87 の新機能')).toBeInTheDocument();
    expect(screen.getByText('Tesmeraが進化しました')).toBeInTheDocument();
    expect(screen.getAllByTestId('whats-new-entry')).toHaveLength(4);
    fireEvent.click(screen.getByRole('button', { name: '使ってみる' }));
    expect(onClose).toHaveBeenCalledOnce();
  });
});

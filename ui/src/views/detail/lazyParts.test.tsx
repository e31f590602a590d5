import { act, render, screen } from '@testing-library/react';
import { Suspense } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { loadedOnDemand } from './lazyParts';

const Part = ({ text }: { text: string }) => <p>{text}</p>;

function page(Component: ReturnType<typeof loadedOnDemand<{ text: string }>>['Component']) {
  return (
    <div>
      <p>録音中</p>
      <Suspense fallback={<p>fallback</p>}>
        <Component text="メモ" />
      </Suspense>
    </div>
  );
}

describe('parts of the meeting page loaded on demand', () => {
  it('once fetched, renders in the first pass without its fallback', async () => {
    const part = loadedOnDemand(() => Promise.resolve(Part));
    await part.fetch();
    render(page(part.Component));
    expect(screen.getByText('メモ')).toBeInTheDocument();
    expect(screen.queryByText('fallback')).toBeNull();
  });

  it('code that fails to load leaves its place empty and the rest of the window standing', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const part = loadedOnDemand<{ text: string }>(() => Promise.reject(new Error('no chunk')));
    render(page(part.Component));
    await act(async () => {
      await part.fetch().catch(() => {});
    });
    expect(screen.getByText('録音中')).toBeInTheDocument();
    expect(screen.queryByText('メモ')).toBeNull();
    expect(screen.queryByText('fallback')).toBeNull();
    expect(error).toHaveBeenCalled();
  });
});

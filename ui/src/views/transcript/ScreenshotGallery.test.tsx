import { fireEvent, render, screen, within } from '@testing-library/react';
import { expect, it, vi } from 'vitest';
import { ScreenshotGallery, ScreenshotThumb } from './ScreenshotGallery';

it('lists every screenshot in time order and opens the viewer; Escape and the backdrop close it', () => {
  render(
    <ScreenshotGallery
      captures={[
        { path: '/shots/late.png', elapsedSec: 3725 },
        { path: '/shots/early.png', elapsedSec: 5 },
      ]}
    />,
  );
  const gallery = screen.getByRole('region', { name: '録音中に撮った画面' });
  expect(within(gallery).getByRole('heading')).toHaveTextContent('録音中に撮った画面 2');
  expect(
    within(gallery)
      .getAllByRole('img')
      .map((i) => i.getAttribute('alt')),
  ).toEqual(['00:05 の画面', '1:02:05 の画面']);
  fireEvent.click(within(gallery).getAllByTitle('大きく見る')[1]);
  const viewer = screen.getByTestId('screenshot-lightbox');
  expect(viewer).toHaveTextContent('録音開始から 1:02:05');
  expect(viewer).toHaveTextContent('2 / 2');
  fireEvent.keyDown(window, { key: 'ArrowLeft' });
  expect(viewer).toHaveTextContent('1 / 2');
  expect(within(viewer).getByRole('button', { name: '前の画面' })).toHaveAttribute(
    'title',
    '前の画面 (←)',
  );
  fireEvent.click(within(viewer).getByRole('img'));
  expect(screen.getByTestId('screenshot-lightbox')).toBeInTheDocument();
  fireEvent.click(viewer);
  expect(screen.queryByTestId('screenshot-lightbox')).toBeNull();

  fireEvent.click(within(gallery).getAllByTitle('大きく見る')[0]);
  fireEvent.keyDown(window, { key: 'Escape' });
  expect(screen.queryByTestId('screenshot-lightbox')).toBeNull();
});

it('shows one screenshot without a count, and nothing for a path without an address', () => {
  render(<ScreenshotGallery captures={[{ path: '/shots/only.png', elapsedSec: 1 }]} />);
  fireEvent.click(screen.getByTitle('大きく見る'));
  expect(screen.getByTestId('screenshot-lightbox')).not.toHaveTextContent('/');
  const { container } = render(
    <ScreenshotThumb capture={{ path: '', elapsedSec: 1 }} onOpen={vi.fn()} />,
  );
  expect(container).toBeEmptyDOMElement();
});

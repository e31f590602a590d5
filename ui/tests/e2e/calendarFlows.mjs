// Browser flow of the calendar: opened from the sidebar, the month grid, the week grid, and a
// meeting opened from a block.

import { expectEqual } from './flowChecks.mjs';
const DATA_DIR = '/home/tester/.tesmera';

const meeting = (id, title, date) => ({
  id,
  title,
  date,
  duration: '45:00',
  audioPath: `/out/${id}.wav`,
  status: 'done',
  participants: [],
});

const label = (page) => page.getByTestId('calendar-label').textContent();

export const calendarFlows = [
  {
    name: 'calendar: a one-minute block shows its title above the current-time line',
    script: {
      label: 'main',
      dataFolder: {
        dataDir: DATA_DIR,
        meetings: [
          { ...meeting('short', '立ち話', '2026-12-17T11:59:00+09:00'), duration: '1:00' },
          meeting('long', '定例', '2026-12-17T09:30:00+09:00'),
        ],
      },
    },
    clock: { time: new Date('2026-12-17T12:00:00+09:00') },
    async check(page, t) {
      await page.getByRole('button', { name: 'カレンダー' }).click();
      await page.getByRole('button', { name: '週', exact: true }).click();
      const block = page.locator('[data-testid="week-block"][data-meeting-id="short"]');
      await block.waitFor();
      await expectEqual('short block', await block.innerText(), '立ち話');
      const box = await block.boundingBox();
      const line = await page.getByTestId('now-line').boundingBox();
      if (!(line.y >= box.y && line.y <= box.y + box.height))
        throw new Error(`now line at ${line.y}, block ${box.y}..${box.y + box.height}`);
      // The block is painted over the line: its middle shows the block, not the line.
      const top = await page.evaluate(
        ([x, y]) =>
          document.elementFromPoint(x, y)?.closest('[data-testid="week-block"]')?.dataset.meetingId,
        [box.x + box.width / 2, line.y + 1],
      );
      await expectEqual('on top at the line', top, 'short');
      await t.shot('calendar-week');
    },
  },
  {
    name: 'calendar: month grid from the sidebar, the week before, a block opens its meeting',
    script: {
      label: 'main',
      dataFolder: {
        dataDir: DATA_DIR,
        meetings: [
          meeting('c1', 'デザインレビュー', '2026-12-15T10:00:00+09:00'),
          meeting('c2', '顧客ヒアリング', '2026-12-09T14:00:00+09:00'),
          meeting('c3', '研修', '2026-12-03'),
        ],
      },
    },
    // Thursday 17 December 2026, noon in Tokyo.
    clock: { time: new Date('2026-12-17T12:00:00+09:00') },
    async check(page, t) {
      await page.getByText('すべての打ち合わせ').waitFor();
      await page.getByRole('button', { name: 'カレンダー' }).click();
      await page.getByTestId('month-calendar').waitFor();
      await expectEqual('month', await label(page), '2026年12月');
      await expectEqual(
        'month meetings',
        await page.getByTestId('month-meeting').allTextContents(),
        ['研修', '顧客ヒアリング', 'デザインレビュー'],
      );
      await expectEqual(
        'today',
        await page.locator('[data-testid="month-day"][data-today]').getAttribute('data-date'),
        '2026-12-17',
      );
      await t.expectNotBlank();

      await page.getByRole('button', { name: '週', exact: true }).click();
      await page.getByTestId('week-calendar').waitFor();
      await expectEqual('this week', await label(page), '2026年12月14日 – 20日');
      await expectEqual(
        'this week blocks',
        await page
          .getByTestId('week-block')
          .evaluateAll((els) => els.map((e) => e.dataset.meetingId)),
        ['c1'],
      );
      await page.getByRole('button', { name: '前の週' }).click();
      await expectEqual('week before', await label(page), '2026年12月7日 – 13日');
      const block = page.locator('[data-testid="week-block"][data-meeting-id="c2"]');
      await expectEqual('hover', await block.getAttribute('title'), '顧客ヒアリング (14:00〜)');
      await t.expectNotBlank();
      await block.click();
      await expectEqual(
        'opened',
        await page.getByTestId('meeting-detail').getAttribute('data-meeting-id'),
        'c2',
      );
    },
  },
];

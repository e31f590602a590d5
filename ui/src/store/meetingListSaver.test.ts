import { describe, expect, it, vi } from 'vitest';
import type { MeetingData } from '../types/records';
import { MeetingListSaver, meetingListChanges } from './meetingListSaver';

const meeting = (id: string, title = id): MeetingData => ({
  id,
  title,
  date: '2026-12-17',
  duration: '10:00',
  audioPath: `/out/meeting_${id}.wav`,
  status: 'done',
  participants: [],
});

const [a, b, c] = ['a', 'b', 'c'].map((id) => meeting(id));

describe('meetingListChanges', () => {
  it.each([
    ['nothing changed', [a, b], [a, b], undefined],
    [
      'one edited',
      [a, b, c],
      [a, meeting('b', 'x'), c],
      { changed: [meeting('b', 'x')], removed: [] },
    ],
    ['a new one first', [a, b], [c, a, b], { changed: [c], removed: [] }],
    ['one removed', [a, b, c], [a, c], { changed: [], removed: ['b'] }],
    ['moved', [a, b, c], [c, a, b], { changed: [], removed: [], order: ['c', 'a', 'b'] }],
    ['a new one last', [a], [a, b], { changed: [b], removed: [], order: ['a', 'b'] }],
  ])('%s', (_name, before, after, expected) => {
    expect(meetingListChanges(before, after)).toEqual(expected);
  });
});

describe('MeetingListSaver', () => {
  it('sends only what changed; changes made during a call go together in the next', async () => {
    const calls: [string, unknown][] = [];
    let release!: () => void;
    const invoke = vi.fn((command: string, args?: unknown) => {
      calls.push([command, args]);
      return calls.length === 1 ? new Promise<void>((r) => (release = r)) : Promise.resolve();
    });
    const saver = new MeetingListSaver(invoke);
    saver.baseline([a, b, c]);
    const a2 = meeting('a', 'a2');
    const b2 = meeting('b', 'b2');
    const c2 = meeting('c', 'c2');
    const first = saver.save([a2, b, c]);
    void saver.save([a2, b2, c]);
    const last = saver.save([a2, b2, c2]);
    expect(calls).toEqual([['save_meeting_changes', { changed: [a2], removed: [] }]]);
    release();
    await Promise.all([first, last]);
    expect(calls).toEqual([
      ['save_meeting_changes', { changed: [a2], removed: [] }],
      ['save_meeting_changes', { changed: [b2, c2], removed: [] }],
    ]);
  });

  it.each([
    ['no stored list known yet', false, ['save_meetings']],
    ['a refused change', true, ['save_meeting_changes', 'save_meetings']],
  ])('%s: the whole list is sent', async (_name, known, expected) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const commands: string[] = [];
    const invoke = vi.fn(async (command: string) => {
      commands.push(command);
      if (command === 'save_meeting_changes') throw 'データの保存に失敗しました。';
    });
    const saver = new MeetingListSaver(invoke);
    if (known) saver.baseline([a]);
    await saver.save([a, b]);
    expect(commands).toEqual(expected);
    // Afterwards the two sides agree again: the next change is sent alone.
    invoke.mockImplementation(async (command: string) => void commands.push(command));
    await saver.save([a, meeting('b', 'x')]);
    expect(commands.at(-1)).toBe('save_meeting_changes');
  });
});

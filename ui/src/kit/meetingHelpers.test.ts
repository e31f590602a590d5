import { describe, expect, it } from 'vitest';
import { useScriptedShell } from '../../tests/support/scriptedShell';
import { setShellAdapter } from '../bridge/adapter';
import {
  clockText,
  createSerialChain,
  firstUnnamedSpeaker,
  screenshotUrl,
  sortedScreenshots,
  withoutNoName,
} from './meetingHelpers';
import { addToLedger, readLedger, removeFromLedger } from './phoneImportLedger';

describe('meeting helpers', () => {
  it.each([
    [59.9, '00:59'],
    [75, '01:15'],
    [3725, '1:02:05'],
    [-5, '00:00'],
    [Number.NaN, '00:00'],
  ])('clockText(%s) = %s', (seconds, text) => {
    expect(clockText(seconds)).toBe(text);
  });

  it('finds the first unnamed speaker, skipping those marked as having no name', () => {
    const people = [
      { id: 'a', name: '田中' },
      { id: 'b', name: 'SPEAKER_01', noName: true },
      { id: 'c', name: ' SPEAKER_02 ' },
      { id: 'd', name: '' },
    ];
    expect(firstUnnamedSpeaker(people)?.id).toBe('c');
    expect(firstUnnamedSpeaker(people.slice(0, 2))).toBeUndefined();
    expect(withoutNoName(people[1])).toEqual({ id: 'b', name: 'SPEAKER_01' });
    expect(people[1].noName).toBe(true);
  });

  it('runs serial jobs one after another, each with its own result', async () => {
    const chain = createSerialChain();
    const order: string[] = [];
    let release!: () => void;
    const first = chain(
      () =>
        new Promise<string>((_, reject) => {
          order.push('first start');
          release = () => reject(new Error('first failed'));
        }),
    );
    const second = chain(async () => {
      order.push('second start');
      return 'two';
    });
    await Promise.resolve();
    expect(order).toEqual(['first start']);
    release();
    await expect(first).rejects.toThrow('first failed');
    await expect(second).resolves.toBe('two');
    expect(order).toEqual(['first start', 'second start']);
  });

  it('sorts screenshots on a copy and builds their addresses', () => {
    const shots = [
      { path: 'b.png', elapsedSec: 30 },
      { path: 'a.png', elapsedSec: 5 },
    ];
    expect(sortedScreenshots(shots).map((s) => s.path)).toEqual(['a.png', 'b.png']);
    expect(shots[0].path).toBe('b.png');

    const shell = useScriptedShell();
    shell.localFileUrl = () => {
      throw new Error('outside the allowed scope');
    };
    expect(screenshotUrl('/x/a.png')).toBeNull();
    setShellAdapter(undefined);
    expect(screenshotUrl('/x/a b.png')).toBe('/local-file/%2Fx%2Fa%20b.png');
  });
});

describe('phone import ledger', () => {
  it('moves a re-added id to the end and forgets it on removal', () => {
    localStorage.clear();
    addToLedger('gaveUp', 'r1');
    addToLedger('gaveUp', 'r2');
    addToLedger('gaveUp', 'r1');
    expect(readLedger('gaveUp')).toEqual(['r2', 'r1']);
    expect(readLedger('deleted')).toEqual([]);
    removeFromLedger('gaveUp', 'r2');
    expect(JSON.parse(localStorage.getItem('tesmera_cloudkit_gaveup')!)).toEqual(['r1']);
  });

  it('keeps the newest 5,000', () => {
    localStorage.setItem(
      'tesmera_cloudkit_deleted',
      JSON.stringify(Array.from({ length: 5_000 }, (_, i) => `id${i}`)),
    );
    addToLedger('deleted', 'id5000');
    const ids = readLedger('deleted');
    expect(ids).toHaveLength(5_000);
    expect(ids[0]).toBe('id1');
    expect(ids.at(-1)).toBe('id5000');
  });

  it.each([['{}'], ['not json'], ['[1, "", null, "ok"]']])('reads %s leniently', (raw) => {
    localStorage.setItem('tesmera_cloudkit_gaveup', raw);
    expect(readLedger('gaveUp')).toEqual(raw.includes('ok') ? ['ok'] : []);
  });
});

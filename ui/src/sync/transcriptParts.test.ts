import { describe, expect, it, vi } from 'vitest';
import { type TranscriptPart, readTranscriptInParts } from './transcriptParts';

const bytes = (text: string) => new TextEncoder().encode(text);

/** Reads a file as the native side does; each read sees the next of `versions` (the last
 * stays), stamped with the version's place in the list. */
function reader(versions: string[]) {
  let call = 0;
  return vi.fn(async (_path: string, offset: number, maxBytes: number): Promise<TranscriptPart> => {
    const version = Math.min(call, versions.length - 1);
    const all = bytes(versions[version]!);
    call += 1;
    let end = Math.min(all.length, offset + maxBytes);
    while (end < all.length && end > offset && (all[end]! & 0xc0) === 0x80) end -= 1;
    return {
      text: new TextDecoder().decode(all.subarray(offset, end)),
      next: end,
      size: all.length,
      stamp: `v${version}`,
    };
  });
}

describe('readTranscriptInParts', () => {
  const text = '話者A: こんにちは、今日の議題です。\n'.repeat(40);

  it.each([
    { story: 'a transcript larger than a piece comes in pieces', piece: 100 },
    { story: 'one that fits a piece comes in one answer', piece: 1_000_000 },
  ])('$story', async ({ piece }) => {
    const read = reader([text]);
    await expect(readTranscriptInParts(read, '/t/a.txt', 3_000_000, piece)).resolves.toBe(text);
    // Pieces end on whole characters, so a few more than the bytes strictly need.
    const least = Math.ceil(bytes(text).length / piece);
    expect(read.mock.calls.length).toBeGreaterThanOrEqual(least);
    expect(read.mock.calls.length).toBeLessThanOrEqual(least * 1.1 + 1);
    for (const [, , maxBytes] of read.mock.calls) expect(maxBytes).toBe(piece);
  });

  it('a file larger than a record is not read past its first piece', async () => {
    const read = reader(['x'.repeat(5_000)]);
    await expect(readTranscriptInParts(read, '/t/big.txt', 4_999, 100)).resolves.toBeNull();
    expect(read).toHaveBeenCalledTimes(1);
  });

  it('an empty file gives the empty text', async () => {
    await expect(readTranscriptInParts(reader(['']), '/t/e.txt', 10, 100)).resolves.toBe('');
  });

  it.each([
    { story: 'to another length', after: 'b'.repeat(300), offsets: [0, 100, 0, 100, 200] },
    // A length alone would join the first piece of one text to the rest of the other.
    { story: 'to as many bytes', after: 'b'.repeat(250), offsets: [0, 100, 0, 100, 200] },
  ])('a file saved again $story while it is read is read again from its start', async (c) => {
    const read = reader(['a'.repeat(250), c.after]);
    await expect(readTranscriptInParts(read, '/t/a.txt', 1_000, 100)).resolves.toBe(c.after);
    expect(read.mock.calls.map(([, offset]) => offset)).toEqual(c.offsets);
  });

  it('a failed piece fails the read', async () => {
    const read = vi.fn().mockRejectedValue('ファイルの読み込みに失敗しました。');
    await expect(readTranscriptInParts(read, '/t/a.txt', 1_000, 100)).rejects.toBe(
      'ファイルの読み込みに失敗しました。',
    );
  });
});

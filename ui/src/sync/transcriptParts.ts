// A transcript read for the push in pieces. Every answer of the native side passes the
// window's main thread, and one transcript of several megabytes in one answer holds it for
// longer than a frame; pieces keep each answer small. A file larger than any record may be is
// not read at all: its record would go without the transcript anyway.

/** Bytes asked for in one piece. */
export const TRANSCRIPT_PART_BYTES = 262_144;
/** How often a read starts again when the file changes under it before it gives up. */
const MAX_RESTARTS = 3;

/**
 * One piece: the text of the bytes up to `next`, the file's length in bytes, and a stamp of the
 * file's version (another whenever the file was saved again, also with the same length).
 */
export interface TranscriptPart {
  text: string;
  next: number;
  size: number;
  stamp?: string;
}

export type ReadTranscriptPart = (
  path: string,
  offset: number,
  maxBytes: number,
) => Promise<TranscriptPart>;

/**
 * The transcript's whole text, or null when the file holds more than `limitBytes` (its text
 * would make the record larger than that). Rejects when a piece fails to read.
 */
export async function readTranscriptInParts(
  read: ReadTranscriptPart,
  path: string,
  limitBytes: number,
  partBytes = TRANSCRIPT_PART_BYTES,
): Promise<string | null> {
  for (let attempt = 0; attempt <= MAX_RESTARTS; attempt += 1) {
    const pieces: string[] = [];
    let at = 0;
    let size: number | undefined;
    let stamp: string | undefined;
    let changed = false;
    for (;;) {
      const part = await read(path, at, partBytes);
      if (size === undefined) {
        size = part.size;
        stamp = part.stamp;
        if (size > limitBytes) return null;
      } else if (part.size !== size || part.stamp !== stamp) {
        // Pieces of two versions would join into a text that never existed.
        changed = true;
        break;
      }
      // A piece that does not move on would end the text short and pass it off as whole.
      if (part.next <= at && at < size) throw new Error(`${path}: the read made no progress`);
      pieces.push(part.text);
      at = part.next;
      if (at >= size) break;
    }
    if (!changed) return pieces.join('');
  }
  throw new Error(`${path} kept changing while it was read`);
}

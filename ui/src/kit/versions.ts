// Dotted version numbers as the what's-new list compares them.

/** Sign of a - b, part by part from the left; a part that is not a number counts 0. */
export function compareVersions(a: string, b: string): number {
  const left = a.split('.');
  const right = b.split('.');
  for (let i = 0; i < Math.max(left.length, right.length); i++) {
    const diff = part(left[i]) - part(right[i]);
    if (diff !== 0) return Math.sign(diff);
  }
  return 0;
}

function part(text: string | undefined): number {
  if (text === undefined || !/^\s*\d+\s*$/.test(text)) return 0;
  return Number.parseInt(text, 10);
}

export interface VersionedEntry {
  since: string;
}

/** All entries when nothing was seen yet, else those newer than the seen version. */
export function newerEntries<T extends VersionedEntry>(
  entries: readonly T[],
  seen: string | null,
): T[] {
  if (seen === null || seen === '') return [...entries];
  return entries.filter((entry) => compareVersions(entry.since, seen) > 0);
}

// An in-memory data folder for the scripted shell: answers the meeting, folder, settings,
// transcript and summary commands as the native side does, and keeps what was saved so a test
// can read it back. Later suites add their commands with `extend`.
import type { ScriptedAnswer } from '../../src/bridge/scripted';
import { hashString } from '../../src/sync/signatures';
import type { AppSettings, FolderData, MeetingData, MeetingRow } from '../../src/types/records';

export interface DataFolderSeed {
  meetings?: MeetingData[];
  folders?: FolderData[];
  settings?: AppSettings;
  /** Text files by path (transcripts, summaries). */
  files?: Record<string, string>;
  dataDir?: string;
  /** The text of `pending_deletes.json`. */
  pendingDeletes?: string;
  /** The correction dictionary (empty unless given). */
  dictionary?: { people: Record<string, string>; terms: Record<string, string> };
  /** Per account, the keys deleted from the dictionary and not yet sent to the server. */
  dictionaryDeletions?: Record<string, { people: string[]; terms: string[] }>;
  /** The text of `sync_cursor.json` ("{}" when it is missing). */
  syncCursor?: string;
}

export interface FakeDataFolder {
  meetings: MeetingData[];
  folders: FolderData[];
  settings: AppSettings;
  files: Map<string, string>;
  dataDir: string;
  pendingDeletes: string;
  dictionary: { people: Record<string, string>; terms: Record<string, string> };
  dictionaryDeletions: Record<string, { people: string[]; terms: string[] }>;
  syncCursor: string;
  /** Names of commands in the order they ran. */
  log: string[];
  answers: Record<string, ScriptedAnswer>;
  extend(answers: Record<string, ScriptedAnswer>): void;
}

const clone = <T>(value: T): T => JSON.parse(JSON.stringify(value)) as T;

const ROW_FIELDS = [
  'id',
  'title',
  'date',
  'duration',
  'audioPath',
  'status',
  'transcriptPath',
  'errorMessage',
  'folderId',
  'source',
  'cloudRecordingId',
  'userRequestedProcessing',
  'recordingType',
] as const;

/** The row `load_meeting_rows` answers of a meeting: only the fields it carries, the paths
 * only when the meeting is not "done". */
const rowOf = (m: MeetingData): MeetingRow =>
  Object.fromEntries(
    ROW_FIELDS.filter(
      (f) =>
        m[f] !== undefined &&
        !(m.status === 'done' && (f === 'audioPath' || f === 'transcriptPath')),
    ).map((f) => [f, m[f]]),
  ) as unknown as MeetingRow;

/** The lines of the files at `paths` that contain the query, case folded, up to `limit`. */
function searchFiles(files: Map<string, string>, query: string, paths: string[], limit: number) {
  const key = query.toLowerCase();
  const hits: {
    index: number;
    lineNo: number;
    line: string;
    matchStart: number;
    matchEnd: number;
  }[] = [];
  paths.forEach((path, index) => {
    const lines = files.get(path)?.split(/\r?\n/) ?? [];
    lines.forEach((line, i) => {
      const at = line.toLowerCase().indexOf(key);
      if (at >= 0 && hits.length < limit)
        hits.push({ index, lineNo: i + 1, line, matchStart: at, matchEnd: at + key.length });
    });
  });
  return hits;
}

export function fakeDataFolder(seed: DataFolderSeed = {}): FakeDataFolder {
  const folder: FakeDataFolder = {
    meetings: clone(seed.meetings ?? []),
    folders: clone(seed.folders ?? []),
    settings: clone(seed.settings ?? {}),
    files: new Map(Object.entries(seed.files ?? {})),
    dataDir: seed.dataDir ?? '/home/tester/.tesmera',
    pendingDeletes: seed.pendingDeletes ?? '[]',
    dictionary: clone(seed.dictionary ?? { people: {}, terms: {} }),
    dictionaryDeletions: clone(seed.dictionaryDeletions ?? {}),
    syncCursor: seed.syncCursor ?? '{}',
    log: [],
    answers: {},
    extend(answers) {
      for (const [name, answer] of Object.entries(answers)) {
        folder.answers[name] =
          'run' in answer
            ? {
                run: (args) => {
                  folder.log.push(name);
                  return answer.run(args);
                },
              }
            : answer;
      }
    },
  };

  const readFile = (path: unknown, failure: string) => {
    const text = typeof path === 'string' ? folder.files.get(path) : undefined;
    if (text === undefined) throw failure;
    return text;
  };

  // A piece of a file as the native side reads it: bytes from `offset`, cut back to a whole
  // character unless the file ends there, with a stamp of the text it came from.
  const transcriptPart = (text: string, offset: number, maxBytes: number) => {
    const bytes = new TextEncoder().encode(text);
    const from = Math.min(offset, bytes.length);
    let end = Math.min(bytes.length, from + Math.max(4, maxBytes));
    if (end < bytes.length) while (end > from && (bytes[end]! & 0xc0) === 0x80) end -= 1;
    return {
      text: new TextDecoder().decode(bytes.subarray(from, end)),
      next: end,
      size: bytes.length,
      stamp: hashString(text),
    };
  };

  // The files the native side reads as past transcripts: "transcript_*.txt".
  const transcripts = () =>
    [...folder.files]
      .filter(([path]) => /(^|[\\/])transcript_[^\\/]*\.txt$/.test(path))
      .map(([, text]) => text);

  folder.extend({
    load_meetings: { run: () => clone(folder.meetings) },
    // As the native side: the rows of the stored meetings, in stored order.
    load_meeting_rows: { run: () => folder.meetings.map(rowOf) },
    // The native line search over the files, as the page receives it.
    search_transcripts: {
      run: ({ query, paths, limit }) =>
        searchFiles(folder.files, String(query), paths as string[], Number(limit)),
    },
    save_meetings: {
      run: ({ meetings }) => {
        folder.meetings = clone(meetings as MeetingData[]);
        return null;
      },
    },
    // As the native writer: changed meetings replace theirs (new ones go first), removed ids
    // leave, and a given order must name exactly the meetings that remain.
    save_meeting_changes: {
      run: ({ changed, removed, order }) => {
        const gone = new Set(removed as string[]);
        const byId = new Map(folder.meetings.map((m) => [m.id, m]));
        const fresh = clone(changed as MeetingData[]);
        for (const m of fresh) byId.set(m.id, m);
        for (const id of gone) byId.delete(id);
        const ids = order
          ? (order as string[])
          : [
              ...fresh.filter((m) => !folder.meetings.some((s) => s.id === m.id)).map((m) => m.id),
              ...folder.meetings.map((m) => m.id).filter((id) => !gone.has(id)),
            ];
        if (ids.length !== byId.size || ids.some((id) => !byId.has(id)))
          throw 'データの保存に失敗しました。';
        folder.meetings = ids.map((id) => byId.get(id)!);
        return null;
      },
    },
    load_folders: { run: () => clone(folder.folders) },
    save_folders: {
      run: ({ folders }) => {
        folder.folders = clone(folders as FolderData[]);
        return null;
      },
    },
    load_settings: { run: () => clone(folder.settings) },
    save_settings: {
      run: ({ settings }) => {
        const given = settings as AppSettings;
        for (const key of [
          'slack_webhook_url',
          'default_participants',
          'audio_source',
          'audio_retention_days',
        ])
          folder.settings[key] = given[key];
        return null;
      },
    },
    get_data_dir: { run: () => folder.dataDir },
    file_exists: { run: ({ path }) => folder.files.has(String(path)) },
    read_transcript: { run: ({ path }) => readFile(path, 'ファイルの読み込みに失敗しました。') },
    read_transcript_part: {
      run: ({ path, offset, maxBytes }) =>
        transcriptPart(
          readFile(path, 'ファイルの読み込みに失敗しました。'),
          Number(offset),
          Number(maxBytes),
        ),
    },
    save_transcript: {
      run: ({ path, content }) => {
        folder.files.set(String(path), String(content));
        return null;
      },
    },
    save_summary: {
      run: ({ path, content }) => {
        folder.files.set(String(path), String(content));
        return null;
      },
    },
    record_app_event: { run: () => null },
    load_pending_deletes: { run: () => folder.pendingDeletes },
    save_pending_deletes: {
      run: ({ content }) => {
        folder.pendingDeletes = String(content);
        return null;
      },
    },
    delete_meeting_files: {
      run: ({ paths }) => {
        for (const path of paths as string[]) folder.files.delete(path);
        return null;
      },
    },
    delete_capture_files: { run: () => null },
    // The dictionary commands; the term check is left to the tests that script a refusal.
    read_all_transcripts: { run: () => transcripts() },
    load_dictionary: { run: () => clone(folder.dictionary) },
    update_dictionary_term: {
      run: ({ wrong, correct }) => {
        folder.dictionary.terms[String(wrong)] = String(correct);
        return clone(folder.dictionary);
      },
    },
    count_term_occurrences: {
      run: ({ wrong }) => {
        const w = String(wrong).trim();
        let files = 0;
        let hits = 0;
        for (const text of w === '' ? [] : transcripts()) {
          const n = text.split(w).length - 1;
          if (n > 0) {
            files++;
            hits += n;
          }
        }
        return { files, hits };
      },
    },
    save_dictionary_with_deletions: {
      run: ({ dictionary }) => {
        folder.dictionary = clone(dictionary as FakeDataFolder['dictionary']);
        return null;
      },
    },
    list_speaker_profiles: { run: () => [] },
    suggest_dictionary_kanji: { run: () => [] },
  });
  // The synchronisation mirror's dictionary commands and the pull's files.
  folder.extend({
    save_dictionary: {
      run: ({ dictionary }) => {
        folder.dictionary = clone(dictionary as FakeDataFolder['dictionary']);
        return null;
      },
    },
    load_dictionary_deletions: {
      run: ({ uid }) => clone(folder.dictionaryDeletions[String(uid)] ?? { people: [], terms: [] }),
    },
    clear_dictionary_deletions: {
      run: ({ uid, people, terms }) => {
        const entry = folder.dictionaryDeletions[String(uid)];
        if (entry) {
          const sent = { people: new Set(people as string[]), terms: new Set(terms as string[]) };
          entry.people = entry.people.filter((k) => !sent.people.has(k));
          entry.terms = entry.terms.filter((k) => !sent.terms.has(k));
        }
        return null;
      },
    },
    // The pull's files.
    load_sync_cursor: { run: () => folder.syncCursor },
    save_sync_cursor: {
      run: ({ content }) => {
        folder.syncCursor = String(content);
        return null;
      },
    },
    get_output_dir: { run: () => `${folder.dataDir}/output` },
  });
  return folder;
}

// What the meeting detail view does when the user names or removes a speaker: the name is
// spread to every place that holds the old one (participants, minutes, transcript file,
// correction dictionary, voice enrolment, speaker profiles).
import { invoke } from '../../../bridge';
import { dictionaryWrite } from '../../../dictionary/dictionaryWrites';
import { withoutNoName } from '../../../kit/meetingHelpers';
import { isNamedSpeaker } from '../../../meetings/SpeakerNameMatcher';
import { isSpeakerLabel } from '../../../meetings/speakerLabel';
import type { MeetingData } from '../../../types/records';
import { samplesOf, type SpeakerSamples } from './speakerSamples';

/** The detail view's side of the operations. */
export interface NamingContext {
  /** The meeting the view shows, as the store holds it now. */
  meeting(): MeetingData | undefined;
  /** Hands the changed meeting to the meeting store, which saves the list. */
  updateMeeting(meeting: MeetingData): void;
  /** The transcript text shown in the transcript section, or null while none is loaded. */
  shownTranscript(): string | null;
  setShownTranscript(text: string): void;
  /** True while the naming panel reads quotes from its own copy of the transcript. */
  quotesTranscriptInUse(): boolean;
  setQuotesTranscript(text: string): void;
  speakerSamples(): SpeakerSamples;
  /** The page's serial chain: profile saves run one after another, in call order. */
  serial<T>(job: () => Promise<T> | T): Promise<T>;
  /** Reports a changed transcript file; the store stamps the meeting. */
  onTranscriptEdited(meetingId: string): void;
}

const codePoints = (text: string) => [...text].length;

/**
 * The minutes with `oldName` replaced by `newName`. A one-letter old name is left alone (it would
 * hit unrelated words), and when the new name contains the old one, the places that already
 * read the new name are kept as they are (「田中太郎と田中」 -> 「田中太郎と田中太郎」). An
 * occurrence that begins one of `otherNames` (another participant or a known speaker) is that
 * person and stays: renaming 田中 leaves 「田中一郎」 alone but changes 「田中部長」.
 */
export function replaceNameInSummary(
  summary: string,
  oldName: string,
  newName: string,
  otherNames: readonly string[] = [],
): string {
  if (oldName === '' || newName === '' || oldName === newName || codePoints(oldName) < 2) {
    return summary;
  }
  const guards = otherNames.filter((n) => n.length > oldName.length && n.startsWith(oldName));
  const replace = (text: string) => {
    let out = '';
    let from = 0;
    for (let at = text.indexOf(oldName); at >= 0; at = text.indexOf(oldName, from)) {
      const other = guards.find((g) => text.startsWith(g, at));
      out += text.slice(from, at) + (other ?? newName);
      from = at + (other ?? oldName).length;
    }
    return out + text.slice(from);
  };
  if (!newName.includes(oldName)) return replace(summary);
  return summary.split(newName).map(replace).join(newName);
}

const profileNames = (): Promise<string[]> =>
  invoke<{ name?: unknown }[]>('list_speaker_profiles').then(
    (list) =>
      Array.isArray(list)
        ? list.map((p) => p?.name).filter((n): n is string => typeof n === 'string')
        : [],
    () => [],
  );

/**
 * The transcript with the speaker prefix of every line that starts with one of `oldNames` and a
 * colon changed to `newName` (the first old name that matches wins). A full-width colon marks the
 * speaker as well, and each line keeps the colon it had. Other lines stay.
 */
export function renameTranscriptSpeakers(
  text: string,
  oldNames: readonly string[],
  newName: string,
): string {
  const prefixes = oldNames.map((o) => o.trim()).filter((o) => o !== '');
  const target = newName.trim();
  return text
    .split('\n')
    .map((line) => {
      const old = prefixes.find((o) => line.startsWith(`${o}:`) || line.startsWith(`${o}：`));
      return old === undefined ? line : `${target}${line.slice(old.length)}`;
    })
    .join('\n');
}

/**
 * Renames the speaker in the meeting's transcript file: the shown text at once, then the file,
 * one old name after another; then the view takes the file's new text when nothing else
 * changed it meanwhile.
 */
export async function renameInTranscript(
  ctx: NamingContext,
  oldNames: readonly (string | undefined)[],
  newName: string,
): Promise<void> {
  const meeting = ctx.meeting();
  const path = meeting?.transcriptPath;
  if (!meeting || !path || newName.trim() === '') return;
  const olds: string[] = [];
  for (const o of oldNames) {
    if (o && o !== newName && !olds.includes(o)) olds.push(o);
  }
  const shown = ctx.shownTranscript();
  let rewritten: string | null = null;
  if (shown !== null) {
    rewritten = renameTranscriptSpeakers(shown, olds, newName);
    ctx.setShownTranscript(rewritten);
  }
  for (const oldName of olds) {
    try {
      await invoke('rename_speaker_in_transcript', {
        transcriptPath: path,
        oldName,
        newName: newName.trim(),
      });
    } catch (error) {
      console.error('transcript リネームエラー:', error);
    }
  }
  if (ctx.meeting()?.id === meeting.id) {
    let text: string | undefined;
    try {
      text = await invoke<string>('read_transcript', { path });
    } catch (error) {
      // The shown text already carries the new name; keep it rather than show nothing.
      console.error('read_transcript failed', error);
    }
    const now = ctx.meeting();
    if (text !== undefined && now?.id === meeting.id && now.transcriptPath === path) {
      if (rewritten !== null && ctx.shownTranscript() === rewritten) ctx.setShownTranscript(text);
      if (ctx.quotesTranscriptInUse()) ctx.setQuotesTranscript(text);
    }
  }
  ctx.onTranscriptEdited(meeting.id);
}

/** Gives participant `id` (and every participant sharing its name) the name `newName`. */
export async function renameSpeaker(
  ctx: NamingContext,
  id: string,
  newName: string,
): Promise<void> {
  const first = ctx.meeting();
  if (!first) return;
  const oldName = first.participants.find((p) => p.id === id)?.name ?? '';
  const summaryChanges =
    oldName !== '' && oldName !== newName && (first.summaryMarkdown ?? '').includes(oldName);
  // The names of the known speakers guard the minutes; the list is asked only when needed.
  const profiles = summaryChanges ? await profileNames() : [];
  const meeting = ctx.meeting();
  // Another meeting shown meanwhile: the rename belonged to the one that went away.
  if (!meeting || meeting.id !== first.id) return;
  const target = meeting.participants.find((p) => p.id === id);
  const original = target?.originalName ?? '';

  const participants = meeting.participants.map((p) =>
    p.id === id || (oldName !== '' && p.name === oldName)
      ? withoutNoName({ ...p, name: newName })
      : p,
  );
  const changed: MeetingData = { ...meeting, participants };
  if (oldName !== '' && oldName !== newName && meeting.summaryMarkdown) {
    const others = [
      ...meeting.participants.filter((p) => p.name !== oldName).map((p) => p.name),
      ...profiles,
    ];
    const summary = replaceNameInSummary(meeting.summaryMarkdown, oldName, newName, others);
    if (summary !== meeting.summaryMarkdown) changed.summaryMarkdown = summary;
  }
  ctx.updateMeeting(changed);

  const name = newName.trim();
  const samples = samplesOf(ctx.speakerSamples(), original || undefined);
  if (isNamedSpeaker(name) && meeting.audioPath && samples.length > 0) {
    invoke('enroll_voiceprint', {
      name,
      audioPath: meeting.audioPath,
      segments: samples.map(({ start, end }) => ({ start, end })),
    }).catch(() => {});
  }

  const transcriptDone = renameInTranscript(ctx, [oldName, original], newName);

  if (target && original !== '' && original !== newName && !isSpeakerLabel(original)) {
    dictionaryWrite(() => invoke('update_dictionary', { wrong: original, correct: newName })).catch(
      (error) => console.error('update_dictionary failed', error),
    );
  }

  if (meeting.embeddingsPath && isNamedSpeaker(name)) {
    const map: Record<string, string> = {};
    for (const p of participants) if (p.name === newName) map[p.id] = name;
    const args = { speakerMapJson: JSON.stringify(map), embeddingsPath: meeting.embeddingsPath };
    ctx
      .serial(() => invoke('save_speaker_profiles', args))
      .catch((error) => console.error('save_speaker_profiles failed', error));
  }

  await transcriptDone;
}

/** Drops the chip's whole group from the participants; files, profiles and dictionary stay. */
export function removeSpeaker(ctx: NamingContext, id: string): void {
  const meeting = ctx.meeting();
  const target = meeting?.participants.find((p) => p.id === id);
  if (!meeting || !target) return;
  ctx.updateMeeting({
    ...meeting,
    participants: meeting.participants.filter((p) => p.id !== id && p.name !== target.name),
  });
}

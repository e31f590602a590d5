// A speaker label is the placeholder the transcription gives an unnamed voice: after trimming,
// "SPEAKER_" followed by one or more ASCII digits and nothing else. A participant whose name is
// still a label counts as unnamed.

const SPEAKER_LABEL = /^SPEAKER_[0-9]+$/;

export function isSpeakerLabel(text: string): boolean {
  return SPEAKER_LABEL.test(text.trim());
}

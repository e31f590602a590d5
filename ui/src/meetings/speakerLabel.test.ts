import { describe, expect, it } from 'vitest';
import { isSpeakerLabel } from './speakerLabel';

describe('isSpeakerLabel', () => {
  it.each([
    ['SPEAKER_00', true],
    ['  SPEAKER_7\t', true],
    ['SPEAKER_123456', true],
    ['SPEAKER_', false],
    ['speaker_00', false],
    ['SPEAKER_0a', false],
    ['SPEAKER_00さん', false],
    ['xSPEAKER_00', false],
    ['SPEAKER_１２', false], // full-width digits are not ASCII digits
    ['', false],
  ])('%j -> %s', (text, expected) => {
    expect(isSpeakerLabel(text)).toBe(expected);
  });
});

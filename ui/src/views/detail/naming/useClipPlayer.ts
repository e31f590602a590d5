// Plays one speaker's voice sample: the native side cuts the stretch into a short clip
// (`preview_clip`) and the page plays that file. Only the latest request ever plays: every stop
// moves the play token on, and an answer that arrives for an older token is dropped.
import { useCallback, useEffect, useRef, useState } from 'react';
import { invoke, mediaUrl } from '../../../bridge';
import type { ParticipantData } from '../../../types/records';
import {
  nextSampleIndex,
  sampleAt,
  samplesOf,
  type SpeakerSample,
  type SpeakerSamples,
} from './speakerSamples';

type Speaker = Pick<ParticipantData, 'id' | 'originalName'>;

export interface ClipPlayerOptions {
  /** The recording's local-file address; given only when the audio file exists. */
  audioUrl?: string | null;
  audioPath?: string | null;
  speakerSamples: SpeakerSamples;
}

export interface ClipPlayer {
  /** Participant ids the user asked to hear while the panel was shown. */
  listened: ReadonlySet<string>;
  playingId: string | null;
  previewErrorId: string | null;
  samplesFor(p: Speaker): readonly SpeakerSample[];
  /** The participant's sample index (0 until it moved on). */
  indexOf(id: string): number;
  currentSample(p: Speaker): SpeakerSample | undefined;
  canListen(p: Speaker): boolean;
  play(p: Speaker): void;
  /** Moves to the participant's next sample and plays it. */
  playNext(p: Speaker): void;
  stop(): void;
}

interface Playing {
  audio: HTMLAudioElement;
  url: string;
  detach(): void;
}

export function useClipPlayer({
  audioUrl,
  audioPath,
  speakerSamples,
}: ClipPlayerOptions): ClipPlayer {
  const [listened, setListened] = useState<ReadonlySet<string>>(() => new Set());
  const [playingId, setPlayingId] = useState<string | null>(null);
  const [previewErrorId, setPreviewErrorId] = useState<string | null>(null);
  const [indices, setIndices] = useState<Readonly<Record<string, number>>>({});
  const token = useRef(0);
  const player = useRef<Playing | null>(null);

  // Detaches, pauses and drops the player, giving back a `blob:` address it was made from.
  const release = useCallback(() => {
    const current = player.current;
    if (!current) return;
    player.current = null;
    current.detach();
    current.audio.pause();
    if (current.url.startsWith('blob:')) URL.revokeObjectURL(current.url);
  }, []);

  const stop = useCallback(() => {
    token.current += 1;
    release();
    setPlayingId(null);
    setPreviewErrorId(null);
  }, [release]);

  const fail = useCallback(
    (id: string) => {
      stop();
      setPreviewErrorId(id);
    },
    [stop],
  );

  // A new recording (or none), or the panel going away: nothing of the old one may keep playing.
  useEffect(
    () => () => {
      stop();
      setIndices({});
    },
    [audioUrl, audioPath, stop],
  );

  const startClip = (id: string, path: string, length: number, mine: number) => {
    const url = mediaUrl(path);
    const audio = new Audio();
    const finish = () => {
      if (token.current !== mine) return;
      release();
      setPlayingId(null);
    };
    const broken = () => {
      if (token.current === mine) fail(id);
    };
    const onTime = () => {
      if (audio.currentTime >= length) finish();
    };
    audio.addEventListener('timeupdate', onTime);
    audio.addEventListener('ended', finish);
    audio.addEventListener('error', broken);
    player.current = {
      audio,
      url,
      detach: () => {
        audio.removeEventListener('timeupdate', onTime);
        audio.removeEventListener('ended', finish);
        audio.removeEventListener('error', broken);
      },
    };
    audio.src = url;
    audio.currentTime = 0;
    for (const other of document.querySelectorAll('audio')) if (other !== audio) other.pause();
    try {
      Promise.resolve(audio.play()).catch(broken);
    } catch {
      broken();
    }
  };

  const playSample = (id: string, sample: SpeakerSample | undefined) => {
    setListened((before) => (before.has(id) ? before : new Set(before).add(id)));
    if (!sample || !audioUrl) return;
    stop();
    const mine = token.current;
    if (!audioPath) {
      setPreviewErrorId(id);
      return;
    }
    setPlayingId(id);
    invoke<string>('preview_clip', { audioPath, start: sample.start, end: sample.end }).then(
      (path) => {
        if (token.current === mine) startClip(id, path, sample.end - sample.start, mine);
      },
      () => {
        if (token.current === mine) fail(id);
      },
    );
  };

  const samplesFor = (p: Speaker) => samplesOf(speakerSamples, p.originalName);
  const indexOf = (id: string) => (Object.hasOwn(indices, id) ? indices[id] : 0);
  const currentSample = (p: Speaker) => sampleAt(samplesFor(p), indexOf(p.id));

  return {
    listened,
    playingId,
    previewErrorId,
    samplesFor,
    indexOf,
    currentSample,
    canListen: (p) => Boolean(audioUrl) && currentSample(p) !== undefined,
    play: (p) => playSample(p.id, currentSample(p)),
    playNext: (p) => {
      const list = samplesFor(p);
      const next = nextSampleIndex(indexOf(p.id), list.length);
      setIndices((before) => ({ ...before, [p.id]: next }));
      playSample(p.id, sampleAt(list, next));
    },
    stop,
  };
}

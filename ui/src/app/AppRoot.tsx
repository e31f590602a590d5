import type { ReactElement } from 'react';
import { createRoot } from 'react-dom/client';
import { windowLabel } from '../bridge';
import { startMeetingsRead } from '../store/meetingStore';
import { DictationOverlay } from '../windows/DictationOverlay';
import { MeetingStartPrompt } from '../windows/MeetingStartPrompt';
import { MiniRecordingBar } from '../windows/MiniRecordingBar';
import { MainApp } from './MainApp';

export type RootKind = 'main' | 'mini-recording' | 'meeting-prompt' | 'dictation-overlay';

const BY_HASH: Record<string, RootKind> = {
  '#mini-recording': 'mini-recording',
  '#meeting-prompt': 'meeting-prompt',
};

const BY_LABEL: Record<string, RootKind> = {
  'mini-recording': 'mini-recording',
  'meeting-prompt': 'meeting-prompt',
  'dictation-overlay': 'dictation-overlay',
};

/** Picks the root of this window: the address's hash first, then the window's label. */
export function chooseRoot(hash: string, lookupLabel: () => string = windowLabel): RootKind {
  const byHash = BY_HASH[hash];
  if (byHash) return byHash;
  try {
    const label = lookupLabel();
    console.log('[main] window label:', label);
    return BY_LABEL[label] ?? 'main';
  } catch {
    console.warn('[main] label lookup failed');
    return 'main';
  }
}

const ROOTS: Record<RootKind, () => ReactElement> = {
  main: () => <MainApp />,
  'mini-recording': () => <MiniRecordingBar />,
  'meeting-prompt': () => <MeetingStartPrompt />,
  'dictation-overlay': () => <DictationOverlay />,
};

export function AppRoot({ root }: { root: RootKind }) {
  return ROOTS[root]();
}

/** Runs once when the page loads: renders the chosen root into `element`. */
export function mountAppRoot(element: HTMLElement, hash = window.location.hash): RootKind {
  const root = chooseRoot(hash);
  if (root === 'main') startMeetingsRead();
  createRoot(element).render(<AppRoot root={root} />);
  return root;
}

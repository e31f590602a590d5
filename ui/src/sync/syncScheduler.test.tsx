// When the window starts and stops the pull and the dictionary mirror.
import { renderHook } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { type MirrorTriggerState, type MirrorTriggers, useMirrorTriggers } from './syncScheduler';

function mirror() {
  const log: string[] = [];
  const triggers: MirrorTriggers = {
    evaluateMeetings: vi.fn(),
    evaluateFolders: vi.fn(),
    focusKick: vi.fn(),
    startPendingDeleteLoop: () => () => {},
    startPull: (uid) => {
      log.push(`pull ${uid}`);
      return () => log.push(`stop pull ${uid}`);
    },
    startDictionaryMirror: (uid, primary) => {
      log.push(`dict ${uid} ${primary}`);
      return () => log.push(`stop dict ${uid}`);
    },
  };
  return { triggers, log };
}

const base: MirrorTriggerState = {
  meetings: [],
  folders: [],
  meetingsLoaded: true,
  foldersLoaded: true,
  uid: 'u1',
  syncEnabled: true,
  syncPrimary: true,
};

describe('the loops of the pull side', () => {
  it('start with the flags and a user, restart on a change, stop on sign-out', () => {
    const { triggers, log } = mirror();
    const { rerender } = renderHook((s: MirrorTriggerState) => useMirrorTriggers(triggers, s), {
      initialProps: { ...base, meetingsLoaded: false },
    });
    expect(log).toEqual(['dict u1 true']);
    rerender({ ...base });
    expect(log.splice(0)).toEqual(['dict u1 true', 'pull u1']);
    // Another account: both start again with its uid.
    rerender({ ...base, uid: 'u2' });
    expect(log.splice(0)).toEqual(['stop pull u1', 'stop dict u1', 'pull u2', 'dict u2 true']);
    // The server's copy is no longer primary: the pull stops, the mirror restarts push-only.
    rerender({ ...base, uid: 'u2', syncPrimary: false });
    expect(log.splice(0)).toEqual(['stop pull u2', 'stop dict u2', 'dict u2 false']);
    rerender({ ...base, uid: undefined, syncPrimary: false });
    expect(log.splice(0)).toEqual(['stop dict u2']);
  });

  it('the dictionary mirror needs sync_enabled; the pull needs only sync_primary', () => {
    const { triggers, log } = mirror();
    renderHook(() => useMirrorTriggers(triggers, { ...base, syncEnabled: false }));
    expect(log).toEqual(['pull u1']);
  });
});

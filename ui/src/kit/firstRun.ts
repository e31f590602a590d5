// What the main window shows first: the name question for a new user, else what's new since
// the version the user last saw.
import { invoke } from '../bridge';
import { STORAGE_KEYS, readKey, writeKey } from './storage';
import { newerEntries } from './versions';
import { UI_VERSION, WHATS_NEW, type WhatsNewEntry } from './whatsNew';

interface StoredSettings {
  slack_webhook_url?: string | null;
  default_participants?: string | null;
  audio_source?: string | null;
  audio_retention_days?: number | null;
}

/** The user's own names: split at "," and "、", trimmed, empty parts dropped. */
export function selfNames(defaultParticipants: string | null | undefined): string[] {
  return (defaultParticipants ?? '')
    .trim()
    .split(/[,、]/)
    .map((name) => name.trim())
    .filter((name) => name !== '');
}

export type StartupDialog =
  { kind: 'onboarding' } | { kind: 'whatsNew'; entries: WhatsNewEntry[] } | { kind: 'none' };

export function startupDialog(settings: StoredSettings): StartupDialog {
  const blank = (settings.default_participants ?? '').trim() === '';
  if (blank && readKey(STORAGE_KEYS.onboarded) !== '1') return { kind: 'onboarding' };
  const seen = readKey(STORAGE_KEYS.seenVersion);
  if (seen === UI_VERSION) return { kind: 'none' };
  const entries = newerEntries(WHATS_NEW, seen);
  return entries.length > 0 ? { kind: 'whatsNew', entries } : { kind: 'none' };
}

/**
 * Stores the name question's answer (the empty text when put off) and marks the question and
 * this version's news as seen either way.
 */
export async function answerOnboarding(name: string): Promise<void> {
  const trimmed = name.trim();
  try {
    if (trimmed !== '') {
      try {
        const stored = ((await invoke<StoredSettings | null>('load_settings')) ??
          {}) as StoredSettings;
        await invoke('save_settings', {
          settings: {
            slack_webhook_url: stored.slack_webhook_url ?? '',
            default_participants: trimmed,
            audio_source: stored.audio_source ?? 'system',
            audio_retention_days: stored.audio_retention_days ?? 0,
          },
        });
      } catch (err) {
        console.error('onboarding save failed', err);
      }
    }
  } finally {
    writeKey(STORAGE_KEYS.onboarded, '1');
    writeKey(STORAGE_KEYS.seenVersion, UI_VERSION);
  }
}

export function closeWhatsNew(): void {
  writeKey(STORAGE_KEYS.seenVersion, UI_VERSION);
}

// What the settings screen computes without the page: the form values of the saved settings,
// size texts and the voiceprint badges.
import type { AppSettings } from '../types/records';

/** The four settings that the save bar writes. */
export interface SettingsForm {
  slack_webhook_url: string;
  default_participants: string;
  audio_source: string;
  audio_retention_days: number;
}

export const EMPTY_FORM: SettingsForm = {
  slack_webhook_url: '',
  default_participants: '',
  audio_source: 'system',
  audio_retention_days: 0,
};

const text = (value: unknown, fallback: string) => (typeof value === 'string' ? value : fallback);

/** The form values of stored settings, with the defaults for what is absent. */
export function formOf(stored: AppSettings | null | undefined): SettingsForm {
  const days = Number(stored?.audio_retention_days ?? 0);
  return {
    slack_webhook_url: text(stored?.slack_webhook_url, ''),
    default_participants: text(stored?.default_participants, ''),
    audio_source: text(stored?.audio_source, 'system'),
    audio_retention_days: Number.isFinite(days) ? days : 0,
  };
}

/** True while the form differs from the saved copy (none counts as no difference). */
export function formChanged(form: SettingsForm, saved: SettingsForm | null): boolean {
  return saved !== null && JSON.stringify(form) !== JSON.stringify(saved);
}

const KB = 1024;
const MB = KB * 1024;
const GB = MB * 1024;

/** "1023 B", "1.0 KB", "1.5 MB", "1.00 GB" (units of 1,024). */
export function sizeText(bytes: number): string {
  if (bytes < KB) return `${bytes} B`;
  if (bytes < MB) return `${(bytes / KB).toFixed(1)} KB`;
  if (bytes < GB) return `${(bytes / MB).toFixed(1)} MB`;
  return `${(bytes / GB).toFixed(2)} GB`;
}

/** One element of `list_speaker_profiles`. */
export interface SpeakerProfileEntry {
  name: string;
  count: number;
  updatedAt: string;
  dim: number;
  minInternalSimilarity?: number | null;
}

export const BADGES = {
  reenrol: {
    label: '要再登録',
    tooltip:
      '旧バージョンで登録された声紋のため現在のエンジンでは照合できません。新しい録音で再登録されます。',
  },
  check: {
    label: '要確認',
    tooltip:
      '登録されたサンプル同士の声が大きく異なります。別人の声が混入している可能性があります。一度削除して録音条件の良い状態で登録し直すことをおすすめします。',
  },
} as const;

export type BadgeKind = keyof typeof BADGES;

/** The dimension most profiles share (0 not counted; the smaller on a tie), or 0 for none. */
export function commonDimension(profiles: readonly SpeakerProfileEntry[]): number {
  const counts = new Map<number, number>();
  for (const p of profiles) if (p.dim > 0) counts.set(p.dim, (counts.get(p.dim) ?? 0) + 1);
  let best = 0;
  let bestCount = 0;
  for (const [dim, count] of counts) {
    if (count > bestCount || (count === bestCount && dim < best)) {
      best = dim;
      bestCount = count;
    }
  }
  return best;
}

/** A profile of another engine must be enrolled again; a mixed one should be checked. */
export function badgeOf(profile: SpeakerProfileEntry, common: number): BadgeKind | null {
  if (profile.dim > 0 && common > 0 && profile.dim !== common) return 'reenrol';
  const similarity = profile.minInternalSimilarity;
  if (typeof similarity === 'number' && similarity < 0.5) return 'check';
  return null;
}

/** The profiles whose lower-cased name holds the trimmed, lower-cased filter. */
export function filterProfiles(
  profiles: readonly SpeakerProfileEntry[],
  filter: string,
): SpeakerProfileEntry[] {
  const wanted = filter.trim().toLowerCase();
  return profiles.filter((p) => p.name.toLowerCase().includes(wanted));
}

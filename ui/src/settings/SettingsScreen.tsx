// The settings screen.
import type { InstallUpdate } from '../app/startupShell';

export interface SettingsScreenProps {
  onCompleteAllTasks(): number;
  onBack(): void;
  /** The update installer; the screen names its source and may follow the phase. */
  installUpdate?: InstallUpdate;
}

export function SettingsScreen({ onBack }: SettingsScreenProps) {
  return (
    <section data-testid="settings-screen">
      <button type="button" onClick={onBack}>
        戻る
      </button>
    </section>
  );
}

// The settings screen.
export interface SettingsScreenProps {
  onCompleteAllTasks(): number;
  onBack(): void;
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

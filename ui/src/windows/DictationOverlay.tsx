/** The dictation overlay; this build has no dictation window, so it stays empty. */
export function DictationOverlay() {
  return <div data-testid="dictation-overlay" className="h-full" />;
}

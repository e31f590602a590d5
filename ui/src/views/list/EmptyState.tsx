// Shown while there is no meeting at all: offers to make minutes from an audio file.
import { openFile } from '../../bridge/dialog';

export const AUDIO_EXTENSIONS = ['wav', 'mp3', 'm4a', 'flac', 'ogg', 'aac', 'mp4'];

export function EmptyState({ onImport }: { onImport(path: string): void }) {
  const choose = () => {
    openFile({ filterName: '音声ファイル', extensions: AUDIO_EXTENSIONS })
      .then((path) => {
        if (path) onImport(path);
      })
      .catch((error) => console.error('file open failed', error));
  };
  return (
    <div data-testid="empty-state">
      <button type="button" onClick={choose}>
        音声ファイルを選択
      </button>
    </div>
  );
}

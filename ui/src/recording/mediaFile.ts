// Choosing a recording made earlier (audio or video) to make minutes from.
import { openFile } from '../bridge/dialog';

export const MEDIA_FILE_FILTER = '音声・動画ファイル';
export const MEDIA_EXTENSIONS = [
  'wav',
  'mp3',
  'm4a',
  'ogg',
  'flac',
  'aac',
  'webm',
  'mp4',
  'mov',
  'mkv',
];

/** Opens the file dialog for audio and video files; a chosen path goes to `use`. */
export function chooseMediaFile(use: (path: string) => void): void {
  openFile({ filterName: MEDIA_FILE_FILTER, extensions: MEDIA_EXTENSIONS })
    .then((path) => {
      if (path) use(path);
    })
    .catch((error) => console.error('file open failed', error));
}

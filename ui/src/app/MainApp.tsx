import { useEffect, useState } from 'react';
import { invoke, startDragging } from '../bridge';

/** The main window: title bar (drag region) and, for now, the data folder in use. */
export function MainApp() {
  const [dataDir, setDataDir] = useState<string | null>(null);

  useEffect(() => {
    invoke<string>('get_data_dir')
      .then(setDataDir)
      .catch((err) => console.error('get_data_dir failed', err));
  }, []);

  return (
    <div
      data-testid="main-app"
      className="flex h-full flex-col bg-white text-neutral-900 dark:bg-neutral-900 dark:text-neutral-100"
    >
      <header
        className="flex h-10 shrink-0 items-center px-4 text-sm font-semibold select-none"
        onMouseDown={(e) => {
          if (e.button === 0)
            startDragging().catch((err) => console.error('startDragging failed', err));
        }}
      >
        Tesmera
      </header>
      <main className="flex-1 p-4 text-sm">
        {dataDir !== null && <p data-testid="data-dir">{dataDir}</p>}
      </main>
    </div>
  );
}

import { copyFileSync, existsSync, mkdirSync, readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import tailwindcss from '@tailwindcss/vite';
import react from '@vitejs/plugin-react';
import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';

const here = dirname(fileURLToPath(import.meta.url));

// The licence texts of every package that ships inside the page go to /licenses/.
function licenses(): Plugin {
  let outDir = join(here, 'dist');
  return {
    name: 'tesmera-licenses',
    apply: 'build',
    configResolved(config) {
      outDir = resolve(config.root, config.build.outDir);
    },
    closeBundle() {
      const pkg = JSON.parse(readFileSync(join(here, 'package.json'), 'utf8'));
      const shipped = new Set<string>(Object.keys(pkg.dependencies ?? {}));
      // Runtime dependencies of the shipped packages ship too.
      for (const name of [...shipped]) {
        const dep = JSON.parse(
          readFileSync(join(here, 'node_modules', name, 'package.json'), 'utf8'),
        );
        for (const inner of Object.keys(dep.dependencies ?? {})) shipped.add(inner);
      }
      const out = join(outDir, 'licenses');
      mkdirSync(out, { recursive: true });
      for (const name of shipped) {
        const dir = join(here, 'node_modules', name);
        const kind =
          JSON.parse(readFileSync(join(dir, 'package.json'), 'utf8')).license ?? 'LICENSE';
        // Packages that name a standard licence without shipping its text get our copy of it.
        const file = ['LICENSE', 'LICENSE.md', 'LICENSE.txt']
          .map((f) => join(dir, f))
          .concat(join(here, 'licenses', `${kind}.txt`))
          .find(existsSync);
        if (!file) throw new Error(`no licence text in ${name}`);
        copyFileSync(file, join(out, `${name.replace(/[@/]/g, '_')}-${kind}.txt`));
      }
    },
  };
}

export default defineConfig({
  plugins: [react(), tailwindcss(), licenses()],
  base: '/',
  build: { outDir: 'dist', emptyOutDir: true, sourcemap: false },
  server: { host: '127.0.0.1' },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}', 'tests/unit/**/*.test.{ts,tsx}'],
    setupFiles: ['tests/support/vitestSetup.ts'],
    reporters: ['default', './tests/support/summaryReporter.ts'],
    restoreMocks: true,
    // Whole-window tests render the main screen several times; on a busy machine one can take
    // longer than the default 5 s without anything being wrong.
    testTimeout: 20_000,
  },
});

import './index.css';
import { mountAppRoot } from './app/AppRoot';

async function start() {
  // The development server runs in a plain browser: give it the scripted shell. Production
  // builds drop this branch entirely.
  if (import.meta.env.DEV && !('__TESMERA__' in window)) {
    const { installScriptedShell } = await import('../tests/support/scriptedShell');
    installScriptedShell();
  }
  mountAppRoot(document.getElementById('root')!);
}

void start();

import '@testing-library/jest-dom/vitest';
import { cleanup, configure } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach } from 'vitest';
import { setShellAdapter } from '../../src/bridge/adapter';
import { setIdentityKit } from '../../src/identity';
import { scriptedIdentity } from '../../src/identity/scriptedIdentity';

// `waitFor` and `findBy…` give up after 1 s by default; a whole-window test on a busy machine
// (the suite runs its files side by side) can take longer to get there without anything wrong.
configure({ asyncUtilTimeout: 5_000 });

// The meeting page's notes editor and minutes load on demand; in the window they are fetched
// once the list is up, long before anyone opens a meeting. Tests render the page straight
// away, so they fetch them first.
beforeAll(async () => {
  const { preloadDetailParts } = await import('../../src/views/detail/lazyParts');
  await preloadDetailParts();
});

// Unit tests never load the identity service's real kit: unless a test puts its own in place,
// a kit that reports nobody signed in answers.
beforeEach(() => {
  setIdentityKit(scriptedIdentity());
});

afterEach(() => {
  cleanup();
  setShellAdapter(undefined);
  // Tests of the page's network clients run in Node, without a window.
  if (typeof window !== 'undefined') {
    localStorage.clear();
    window.location.hash = '';
  }
});

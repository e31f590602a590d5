import '@testing-library/jest-dom/vitest';
import { cleanup, configure } from '@testing-library/react';
import { afterEach, beforeEach } from 'vitest';
import { setShellAdapter } from '../../src/bridge/adapter';
import { setIdentityKit } from '../../src/identity';
import { scriptedIdentity } from '../../src/identity/scriptedIdentity';

// `waitFor` and `findBy…` give up after 1 s by default; a whole-window test on a busy machine
// (the suite runs its files side by side) can take longer to get there without anything wrong.
configure({ asyncUtilTimeout: 5_000 });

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

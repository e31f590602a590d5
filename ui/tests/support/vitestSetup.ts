import '@testing-library/jest-dom/vitest';
import { cleanup } from '@testing-library/react';
import { afterEach, beforeEach } from 'vitest';
import { setShellAdapter } from '../../src/bridge/adapter';
import { setIdentityKit } from '../../src/identity';
import { scriptedIdentity } from '../../src/identity/scriptedIdentity';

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

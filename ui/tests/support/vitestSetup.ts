import '@testing-library/jest-dom/vitest';
import { cleanup } from '@testing-library/react';
import { afterEach } from 'vitest';
import { setShellAdapter } from '../../src/bridge/adapter';

afterEach(() => {
  cleanup();
  setShellAdapter(undefined);
  // Tests of the page's network clients run in Node, without a window.
  if (typeof window !== 'undefined') {
    localStorage.clear();
    window.location.hash = '';
  }
});

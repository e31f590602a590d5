import '@testing-library/jest-dom/vitest';
import { cleanup } from '@testing-library/react';
import { afterEach } from 'vitest';
import { setShellAdapter } from '../../src/bridge/adapter';

afterEach(() => {
  cleanup();
  setShellAdapter(undefined);
  localStorage.clear();
  window.location.hash = '';
});

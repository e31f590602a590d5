import { afterEach, describe, expect, it } from 'vitest';
import { setShellAdapter } from '../bridge';
import type { ShellConfig } from '../bridge';
import { scriptedShell } from '../../tests/support/scriptedShell';
import * as services from './services';

const KEY = 'A'.repeat(20) + '-_' + '9'.repeat(17); // 39 characters

function load(config: ShellConfig) {
  setShellAdapter(scriptedShell({ config }));
  services.loadServices();
}

afterEach(() => {
  setShellAdapter(undefined);
  services.loadServices();
});

describe('service settings', () => {
  it('derives the addresses from the shell settings', () => {
    load({
      backendUrl: 'https://api.tesmera.example',
      siteUrl: 'https://tesmera.example',
      identity: {
        apiKey: KEY,
        authDomain: 'a.example',
        projectId: 'p',
        appId: 'x',
        emulatorUrl: 'http://127.0.0.1:9099',
      },
    });
    expect(services.REMOTE_MCP_URL).toBe('https://api.tesmera.example/api/mcp');
    expect(services.SIGN_IN_CONTINUE_URL).toBe('https://tesmera.example/auth/callback.html');
    expect(services.IDENTITY_SETTINGS).toEqual({
      apiKey: KEY,
      authDomain: 'a.example',
      projectId: 'p',
      appId: 'x',
      emulatorUrl: 'http://127.0.0.1:9099',
    });
  });

  it.each([
    ['trailing slash', { backendUrl: 'https://api.example/' }],
    ['a path', { backendUrl: 'https://api.example/v1' }],
    ['plain http off the loopback', { backendUrl: 'http://api.example' }],
    ['credentials', { backendUrl: 'https://u:p@api.example' }],
    ['not a URL', { backendUrl: 'api.example' }],
  ])('a base address with %s counts as unset', (_name, config) => {
    load(config);
    expect(services.BACKEND_BASE_URL).toBe('');
    expect(services.REMOTE_MCP_URL).toBe('');
  });

  it.each([
    ['38 characters', { apiKey: KEY.slice(1) }, 'apiKey', ''],
    ['a dot in the key', { apiKey: KEY.slice(1) + '.' }, 'apiKey', ''],
    ['an https emulator', { emulatorUrl: 'https://127.0.0.1:9099' }, 'emulatorUrl', ''],
    ['an emulator off the loopback', { emulatorUrl: 'http://10.0.0.1:9099' }, 'emulatorUrl', ''],
  ] as const)('identity settings with %s are unset', (_name, identity, key, value) => {
    load({ identity });
    expect(services.IDENTITY_SETTINGS[key]).toBe(value);
  });
});

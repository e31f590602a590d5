import { beforeEach, describe, expect, it, vi } from 'vitest';
import { useScriptedShell } from '../../tests/support/scriptedShell';
import { answerOnboarding, closeWhatsNew, selfNames, startupDialog } from './firstRun';
import { compareVersions } from './versions';
import { UI_VERSION, WHATS_NEW } from './whatsNew';

beforeEach(() => localStorage.clear());

describe('versions', () => {
  it.each([
    ['0.4.10', '0.4.9', 1],
    ['0.4.9', '0.4.10', -1],
    ['1.x', '1.0', 0],
    ['1', '1.0.0', 0],
    ['0.4.100', '0.4.87', 1],
  ])('compareVersions(%s, %s) = %i', (a, b, sign) => {
    expect(compareVersions(a, b)).toBe(sign);
  });
});

describe('the first dialog', () => {
  it('asks a new user for a name, not what is new', () => {
    expect(startupDialog({ default_participants: '  ' })).toEqual({ kind: 'onboarding' });
  });

  it.each([
    [null, 4],
    ['0.4.84', 3],
    ['0.4.87', 0],
    ['0.4.90', 0],
  ])('seen %s shows %i entries', (seen, count) => {
    localStorage.setItem('tesmera_onboarded', '1');
    if (seen !== null) localStorage.setItem('tesmera_seen_version', seen);
    const dialog = startupDialog({ default_participants: '' });
    if (count === 0) expect(dialog).toEqual({ kind: 'none' });
    else expect(dialog).toEqual({ kind: 'whatsNew', entries: WHATS_NEW.slice(0, count) });
  });

  it('a user with names never gets the question', () => {
    expect(startupDialog({ default_participants: '田中' }).kind).toBe('whatsNew');
  });
});

describe('the name answer', () => {
  it('splits the stored names', () => {
    expect(selfNames('田中、佐藤, ,鈴木')).toEqual(['田中', '佐藤', '鈴木']);
    expect(selfNames(undefined)).toEqual([]);
  });

  it('saves a name over defaults, saves nothing when put off, marks both keys either way', async () => {
    const shell = useScriptedShell({
      answers: { load_settings: { value: {} }, save_settings: { value: null } },
    });
    await answerOnboarding('  山田 ');
    const saves = shell.calls.filter((c) => c.args[0] === 'save_settings');
    expect(saves.map((c) => c.args[1])).toEqual([
      {
        settings: {
          slack_webhook_url: '',
          default_participants: '山田',
          audio_source: 'system',
          audio_retention_days: 0,
        },
      },
    ]);
    expect(localStorage.getItem('tesmera_onboarded')).toBe('1');
    expect(localStorage.getItem('tesmera_seen_version')).toBe(UI_VERSION);

    localStorage.clear();
    shell.calls.length = 0;
    await answerOnboarding('');
    expect(shell.calls).toEqual([]);
    expect(localStorage.getItem('tesmera_onboarded')).toBe('1');
    expect(localStorage.getItem('tesmera_seen_version')).toBe(UI_VERSION);
  });

  it('keeps the stored settings, and does not overwrite them when they cannot be read', async () => {
    const stored = {
      slack_webhook_url: 'https://hooks.example/x',
      audio_source: 'mic',
      audio_retention_days: 30,
    };
    const shell = useScriptedShell({
      answers: { load_settings: { value: stored }, save_settings: { value: null } },
    });
    await answerOnboarding('佐藤');
    expect(shell.calls.at(-1)?.args[1]).toEqual({
      settings: { ...stored, default_participants: '佐藤' },
    });

    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const broken = useScriptedShell({ answers: { load_settings: { error: 'disk' } } });
    await answerOnboarding('佐藤');
    expect(broken.calls.some((c) => c.args[0] === 'save_settings')).toBe(false);
    expect(error).toHaveBeenCalledWith('onboarding save failed', 'disk');
    expect(localStorage.getItem('tesmera_onboarded')).toBe('1');
  });

  it('closing what is new marks this version seen', () => {
    closeWhatsNew();
    expect(localStorage.getItem('tesmera_seen_version')).toBe('0.4.87');
  });
});

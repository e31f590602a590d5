import { describe, expect, it, vi } from 'vitest';
import { useScriptedShell } from '../../tests/support/scriptedShell';
import { createScriptedShell } from './scripted';
import {
  appVersion,
  closeWindow,
  emitTo,
  hideWindow,
  invoke,
  listen,
  localFileUrl,
  mediaUrl,
  openUrl,
} from '.';

describe('invoke', () => {
  it('rejects with the command error text unchanged', async () => {
    useScriptedShell({ answers: { save_meetings: { error: 'データの保存に失敗しました。' } } });
    await expect(invoke('save_meetings', { meetings: [] })).rejects.toBe(
      'データの保存に失敗しました。',
    );
  });

  it.each([null, false, 0, [], '', {}])('resolves the falsy or empty answer %j', async (value) => {
    useScriptedShell({ answers: { some_command: { value } } });
    await expect(invoke('some_command')).resolves.toEqual(value);
  });

  it('passes the arguments and records the call', async () => {
    const shell = useScriptedShell();
    await invoke('get_data_dir', { a: 1 });
    expect(shell.calls).toContainEqual({ op: 'invoke', args: ['get_data_dir', { a: 1 }] });
  });
});

describe('listen', () => {
  it('delivers payloads until unlistened, then stops', () => {
    const shell = useScriptedShell();
    const got: unknown[] = [];
    const stop = listen('upload-progress', (p) => got.push(p));
    shell.push('upload-progress', { sent: 1 });
    shell.push('other-event', 'x');
    stop();
    stop(); // a second stop is harmless
    shell.push('upload-progress', { sent: 2 });
    expect(got).toEqual([{ sent: 1 }]);
  });

  it('stops even a handler the shell keeps calling', () => {
    const shell = useScriptedShell();
    // A shell whose unlisten does nothing must still not reach the handler afterwards.
    shell.listen = (_event, handler) => {
      handler('early');
      return () => {};
    };
    const handler = vi.fn();
    const stop = listen('e', handler);
    stop();
    expect(handler).toHaveBeenCalledTimes(1);
  });
});

describe('window operations per label', () => {
  it.each([
    ['mini-recording', true, false],
    ['meeting-prompt', false, true],
    ['main', false, false],
  ])('%s: hide %s, close %s', async (label, canHide, canClose) => {
    useScriptedShell({ label });
    const settle = (p: Promise<unknown>) =>
      p.then(
        () => true,
        () => false,
      );
    expect(await settle(hideWindow())).toBe(canHide);
    expect(await settle(closeWindow())).toBe(canClose);
    expect(await settle(emitTo('main', 'mini-stop-clicked'))).toBe(true);
  });

  it('dictation overlay listens and runs commands, nothing else', async () => {
    const shell = useScriptedShell({ label: 'dictation-overlay' });
    await expect(invoke('get_data_dir')).resolves.toBe('/home/tester/.tesmera');
    await expect(emitTo('main', 'x')).rejects.toMatch(/not allowed/);
    await expect(openUrl('https://example.com/')).rejects.toMatch(/not allowed/);
    const got: unknown[] = [];
    listen('x', (p) => got.push(p));
    shell.push('x', 1);
    expect(got).toEqual([1]);
  });

  it.each([
    ['https://example.com/', true],
    ['mailto:a@example.com', true],
    ['file:///etc/passwd', false],
    ['javascript:alert(1)', false],
  ])('opener %s allowed: %s', async (url, ok) => {
    useScriptedShell();
    const result = await openUrl(url).then(
      () => true,
      () => false,
    );
    expect(result).toBe(ok);
  });
});

describe('addresses of local files', () => {
  it('percent-encodes the whole path', () => {
    useScriptedShell();
    expect(localFileUrl('/home/u/録音 1#.wav')).toBe(
      '/local-file/%2Fhome%2Fu%2F%E9%8C%B2%E9%9F%B3%201%23.wav',
    );
    expect(mediaUrl('/a b.wav')).toBe('/local-file/%2Fa%20b.wav');
  });

  it("uses the shell's address when it gives one", () => {
    const shell = useScriptedShell();
    Object.assign(shell, {
      localFileUrl: (p: string) => `http://127.0.0.1:4000/tok/local-file/${encodeURIComponent(p)}`,
    });
    expect(mediaUrl('/a b.wav')).toBe('http://127.0.0.1:4000/tok/local-file/%2Fa%20b.wav');
    expect(localFileUrl('/s.png')).toBe('http://127.0.0.1:4000/tok/local-file/%2Fs.png');
  });
});

it.each([
  ['main', '0.4.100'],
  ['dictation-overlay', undefined],
])('application version in %s: %s', async (label, expected) => {
  useScriptedShell({ label, appVersion: '0.4.100' });
  const got = await appVersion().catch(() => undefined);
  expect(got).toBe(expected);
});

describe('events between windows', () => {
  it('emit reaches every window, emitTo only its target, both as JSON', async () => {
    // Three scripted pages of one origin, as a browser plays them in the page's flows.
    const shells = ['main', 'mini-recording', 'meeting-prompt'].map((label) =>
      createScriptedShell({ label, relay: true }),
    );
    const got: string[] = [];
    for (const shell of shells)
      for (const event of ['mini-stop-clicked', 'note'])
        shell.listen(event, (p) => got.push(`${shell.label} ${event} ${JSON.stringify(p)}`));
    const [main, bar, prompt] = shells;
    try {
      await bar.emit('mini-stop-clicked');
      await prompt.emitTo('main', 'note', { at: new Date(0), skip: undefined });
      await vi.waitFor(() => expect(got).toHaveLength(4));
      expect(got.sort()).toEqual([
        'main mini-stop-clicked null',
        'main note {"at":"1970-01-01T00:00:00.000Z"}',
        'meeting-prompt mini-stop-clicked null',
        'mini-recording mini-stop-clicked null',
      ]);
      // Without the relay an emit stays in its own page.
      const alone = createScriptedShell({ label: 'main' });
      await alone.emit('note', 1);
      await new Promise((r) => setTimeout(r, 20));
      expect(got).toHaveLength(4);
    } finally {
      for (const shell of [main, bar, prompt]) shell.stopRelay();
    }
  });
});

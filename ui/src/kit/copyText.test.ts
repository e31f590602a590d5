import { afterEach, describe, expect, it, vi } from 'vitest';
import { copyText } from './copyText';

function stubClipboard(writeText?: (text: string) => Promise<void>) {
  Object.defineProperty(navigator, 'clipboard', {
    configurable: true,
    value: writeText ? { writeText } : undefined,
  });
}

function stubExecCommand(result: boolean | 'throw') {
  const seen: string[] = [];
  Object.defineProperty(document, 'execCommand', {
    configurable: true,
    value: vi.fn(() => {
      const area = document.querySelector('textarea');
      seen.push(area?.value ?? '<none>');
      if (result === 'throw') throw new Error('denied');
      return result;
    }),
  });
  return seen;
}

afterEach(() => {
  stubClipboard(undefined);
  Reflect.deleteProperty(document, 'execCommand');
});

describe('copyText', () => {
  it('uses the clipboard interface when it works', async () => {
    const writeText = vi.fn(() => Promise.resolve());
    stubClipboard(writeText);
    const seen = stubExecCommand(true);
    expect(await copyText('議事録')).toBe(true);
    expect(writeText).toHaveBeenCalledWith('議事録');
    expect(seen).toEqual([]);
  });

  it.each([
    ['missing', undefined],
    ['refusing', () => Promise.reject(new Error('NotAllowedError'))],
  ])('falls back to a hidden text area when the interface is %s', async (_c, writeText) => {
    stubClipboard(writeText);
    const seen = stubExecCommand(true);
    expect(await copyText('全文')).toBe(true);
    expect(seen).toEqual(['全文']);
    expect(document.querySelector('textarea')).toBeNull();
  });

  it.each([false, 'throw' as const])('answers false when the copy command gives %s', async (r) => {
    stubClipboard(undefined);
    stubExecCommand(r);
    expect(await copyText('x')).toBe(false);
    expect(document.querySelector('textarea')).toBeNull();
  });
});

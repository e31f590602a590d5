import { describe, expect, it, vi } from 'vitest';
import { useScriptedShell } from '../../tests/support/scriptedShell';
import { isImeComposing, isWindows } from './platformFlags';

const WINDOWS_UA = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36';
const OTHER_UA = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15';

describe('isWindows', () => {
  it.each([
    ['windows', WINDOWS_UA, true],
    ['windows', OTHER_UA, true],
    ['macos', WINDOWS_UA, false],
    [undefined, WINDOWS_UA, true],
    [undefined, OTHER_UA, false],
  ] as const)('bootstrap %s, user agent %s -> %s', (announced, ua, expected) => {
    vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue(ua);
    if (announced) useScriptedShell({ platform: announced });
    expect(isWindows()).toBe(expected);
  });
});

describe('isImeComposing', () => {
  it.each([
    [{ isComposing: true }, true],
    [{ nativeEvent: { isComposing: true } }, true],
    [{ nativeEvent: { keyCode: 229 } }, true],
    [{ isComposing: false, keyCode: 13 }, false],
    [{ nativeEvent: { isComposing: false, keyCode: 13 } }, false],
  ])('%j -> %s', (event, expected) => {
    expect(isImeComposing(event)).toBe(expected);
  });
});

import { platform } from '../bridge';

/**
 * True when the page runs the Windows flows. The shell announces its platform; only a page
 * without a shell (a plain browser) falls back to the user agent.
 */
export function isWindows(): boolean {
  const announced = platform();
  if (announced !== undefined) return announced === 'windows';
  return typeof navigator !== 'undefined' && /Windows/.test(navigator.userAgent);
}

interface KeyLike {
  isComposing?: boolean;
  keyCode?: number;
  nativeEvent?: { isComposing?: boolean; keyCode?: number };
}

/** True while an input-method composition is running, so Enter and Escape belong to it. */
export function isImeComposing(event: KeyLike): boolean {
  const native = event.nativeEvent ?? event;
  // 229 is what browsers report for keys the input method consumes (WebKit before composing).
  return Boolean(native.isComposing || event.isComposing) || native.keyCode === 229;
}

import { describe, expect, it } from 'vitest';
import { PHONE_AWAITING_USER_TEXT } from './phoneImportLedger';
import { classifyProcessingError, isMicPermissionFailure } from './processingErrorText';

describe('classifyProcessingError', () => {
  it.each([
    ['', 'unknown'],
    ['   ', 'unknown'],
    ['保存に失敗しました (録音の生データは残っています)', 'audio_missing'],
    [PHONE_AWAITING_USER_TEXT, 'awaiting_user'],
    ['Request Cancelled by user', 'canceled'],
    ['SILENT_RECORDING: peak -80 dB', 'silent'],
    ['moov atom not found', 'audio_missing'],
    ['HTTP error: 413', 'too_long'],
    ['status code 413', 'too_long'],
    ['http413', 'unknown'],
    ['https 413', 'unknown'],
    ['HTTPError:413', 'too_long'],
    ['status: 4130', 'unknown'],
    ['ファイルが長すぎます', 'too_long'],
    ['spawn tesmera-cli: program not found', 'install'],
    ['status code 429', 'network'],
    ['HTTP 503 Service Unavailable', 'network'],
    ['error 5030', 'unknown'],
    ['connection reset', 'network'],
    ['something odd', 'unknown'],
  ])('%j -> %s', (text, kind) => {
    const result = classifyProcessingError(text);
    expect(result.kind).toBe(kind);
    expect(result.message).not.toBe('');
  });

  it('the first matching row wins and the awaiting-user text is given verbatim', () => {
    // Cancelled and a network word: the earlier row decides.
    expect(classifyProcessingError('connection cancelled').kind).toBe('canceled');
    expect(classifyProcessingError(PHONE_AWAITING_USER_TEXT).message).toBe(
      PHONE_AWAITING_USER_TEXT,
    );
    expect(classifyProcessingError('').message).toBe(classifyProcessingError('odd').message);
  });
});

describe('isMicPermissionFailure', () => {
  it.each([
    ['MIC_PERMISSION', true],
    ['Microphone permission denied', true],
    ['マイクの使用が許可されていません', true],
    ['mic_permission: Denied', true],
    ['マイクが見つかりません', false],
    ['SILENT_RECORDING', false],
    ['permission denied: /out', false],
  ])('%j -> %s', (text, expected) => {
    expect(isMicPermissionFailure(text)).toBe(expected);
  });
});

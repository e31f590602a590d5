// Sign-in links reach the page bare (pasted from the mail) or wrapped in the app's own deep link
// (tesmera://auth?link=…), sometimes more than once when a mail client re-wraps them.

/** The identity service's own link inside `text`, unwrapping deep links; trimmed. */
export function unwrapSignInLink(text: string): string {
  const trimmed = text.trim();
  if (trimmed === '') return '';
  let url: URL;
  try {
    url = new URL(trimmed);
  } catch {
    return trimmed;
  }
  if (url.protocol !== 'tesmera:' || url.host !== 'auth') return trimmed;
  const inner = url.searchParams.get('link');
  if (!inner) return trimmed;
  return unwrapSignInLink(inner);
}

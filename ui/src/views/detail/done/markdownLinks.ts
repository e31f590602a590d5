// Links in minutes come from the AI and from other devices, so none may navigate the window:
// a web address opens in the browser, anything else (a page path, a local file, mail) is shown
// as its text only.

/** The address a link in the minutes may open in the browser, or null to show it as text. */
export function externalLinkTarget(href: string | null | undefined): string | null {
  if (!href) return null;
  let url: URL;
  try {
    // No base: a relative address ("/", "/local-file/…", "#x") does not parse and stays text.
    url = new URL(href);
  } catch {
    return null;
  }
  return url.protocol === 'http:' || url.protocol === 'https:' ? url.href : null;
}

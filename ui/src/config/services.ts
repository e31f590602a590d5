// Addresses of the outside services the page links to, taken from the shell's configuration.
import { config } from '../bridge';

/** The product web site without a trailing slash, or the empty text when none is configured. */
export function siteUrl(): string {
  return (config().siteUrl ?? '').trim().replace(/\/+$/, '');
}

/** The download section of the web site, or null without a site address. */
export function downloadPageUrl(): string | null {
  const site = siteUrl();
  return site === '' ? null : `${site}/#download`;
}

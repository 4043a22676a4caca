// Browsers give the camera, service workers (the offline copy) and installing only to secure
// pages: https://, or this machine's own loopback addresses.

/** A host only this machine reaches; a page or a label there is of no use to a phone. */
export function isLoopbackHost(hostname: string): boolean {
  const h = hostname.toLowerCase().replace(/^\[(.*)\]$/, '$1').replace(/\.$/, '');
  return h === 'localhost' || h.endsWith('.localhost') || /^127(\.\d{1,3}){3}$/.test(h) || h === '::1';
}

/** The page's own host and path at the service's HTTPS port; '' when it serves none. */
export function secureAddress(page: { hostname: string; pathname: string }, httpsPort: number): string {
  if (!(httpsPort > 0)) return '';
  const host = page.hostname.includes(':') && !page.hostname.startsWith('[') ? `[${page.hostname}]` : page.hostname;
  return `https://${host}${httpsPort === 443 ? '' : `:${httpsPort}`}${page.pathname}`;
}

/**
 * Where to send a page loaded over plain HTTP from another machine, which the browser treats as
 * insecure; '' when the page is secure already or the service serves no HTTPS.
 */
export function betterAddress(page: { protocol: string; hostname: string; pathname: string }, httpsPort: number): string {
  if (page.protocol !== 'http:' || isLoopbackHost(page.hostname)) return '';
  return secureAddress(page, httpsPort);
}

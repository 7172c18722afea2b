// What the text of a failed command means, where the page acts on it: a
// cancelled install, and a library session the service refused.

/** Whether an install failed because it was cancelled (or paused, which cancels the run). */
export function isCancelled(text: string): boolean {
  return text.toLowerCase().includes('cancel');
}

/** Whether a library-session failure means the session was refused. */
export function isRefusedSession(text: string): boolean {
  return text.includes('401') || text.includes('403') || text.toLowerCase().includes('unauthorized');
}

/**
 * A failure as a row shows it: the status and reason without the address of
 * the request, which may be long or signed (" for url (…)" is dropped).
 */
export function withoutAddress(text: string): string {
  return text.replace(/ for url \([^\s)]*\)/g, '');
}

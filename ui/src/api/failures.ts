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

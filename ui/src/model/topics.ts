// What the model's subscribers follow: each names its topics and hears only those.

/**
 * `catalogue` the shown platform's games and the calendar; `records` the
 * installs on this machine and the games running; `jobs` the install jobs;
 * `preferences` favourites, last played, chosen install folders; `session`
 * the account, the platform shown and whether the service answered.
 */
export type Topic = 'catalogue' | 'records' | 'jobs' | 'preferences' | 'session';

export const ALL_TOPICS: readonly Topic[] = ['catalogue', 'records', 'jobs', 'preferences', 'session'];

export class Topics {
  private readonly listeners: { topics: ReadonlySet<Topic>; fn: () => void }[] = [];

  /** Calls `fn` once per emit that names one of `topics`; answers the unsubscribe. */
  subscribe(topics: readonly Topic[], fn: () => void): () => void {
    const entry = { topics: new Set(topics), fn };
    this.listeners.push(entry);
    return () => {
      const at = this.listeners.indexOf(entry);
      if (at >= 0) this.listeners.splice(at, 1);
    };
  }

  emit(...topics: Topic[]): void {
    for (const l of [...this.listeners]) {
      if (topics.some((t) => l.topics.has(t))) l.fn();
    }
  }

  get size(): number {
    return this.listeners.length;
  }
}

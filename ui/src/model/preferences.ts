// The per-user preferences kept in local storage: favourites and last played.
// A failed write keeps the change in memory for the rest of the run.

interface LibraryPrefs {
  favourites: string[];
  lastPlayed: Record<string, number>;
}

const empty = (): LibraryPrefs => ({ favourites: [], lastPlayed: {} });

export class Preferences {
  private readonly memory = new Map<number, LibraryPrefs>();
  private readonly writeFailed = new Set<number>();

  private read(userId: number): LibraryPrefs {
    const fromMemory = () => {
      const m = this.memory.get(userId);
      return m ? { favourites: [...m.favourites], lastPlayed: { ...m.lastPlayed } } : empty();
    };
    if (this.writeFailed.has(userId)) return fromMemory();
    try {
      const parsed: unknown = JSON.parse(localStorage.getItem(`vzl.library.${userId}`) ?? 'null');
      if (typeof parsed !== 'object' || parsed === null || Array.isArray(parsed)) return empty();
      const { favourites, lastPlayed } = parsed as { favourites?: unknown; lastPlayed?: unknown };
      if (!Array.isArray(favourites) || !favourites.every((f) => typeof f === 'string')) return empty();
      if (typeof lastPlayed !== 'object' || lastPlayed === null || Array.isArray(lastPlayed)) return empty();
      const times = Object.values(lastPlayed as Record<string, unknown>);
      if (!times.every((t) => typeof t === 'number' && Number.isFinite(t) && t >= 0)) return empty();
      return {
        favourites: [...new Set(favourites as string[])],
        lastPlayed: { ...(lastPlayed as Record<string, number>) },
      };
    } catch {
      return fromMemory();
    }
  }

  private write(userId: number, prefs: LibraryPrefs): void {
    this.memory.set(userId, prefs);
    try {
      localStorage.setItem(`vzl.library.${userId}`, JSON.stringify(prefs));
      this.writeFailed.delete(userId);
    } catch {
      this.writeFailed.add(userId);
    }
  }

  isFavourite(userId: number, slug: string): boolean {
    return this.read(userId).favourites.includes(slug);
  }

  toggleFavourite(userId: number, slug: string): void {
    const prefs = this.read(userId);
    prefs.favourites = prefs.favourites.includes(slug)
      ? prefs.favourites.filter((s) => s !== slug)
      : [...prefs.favourites, slug];
    this.write(userId, prefs);
  }

  lastPlayedAt(userId: number, slug: string): number {
    return this.read(userId).lastPlayed[slug] ?? 0;
  }

  markLaunched(userId: number, slug: string): void {
    const prefs = this.read(userId);
    prefs.lastPlayed[slug] = Date.now();
    this.write(userId, prefs);
  }
}

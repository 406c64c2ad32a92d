// Refresh ordering: only the most recently started refresh may set what is
// shown. A refresh that a newer one (or an invalidation, as at sign-out) has
// overtaken applies nothing, and its failure is not reported either: the
// newer refresh answers for the screen.

export interface Refresher {
  // Resolves true when this refresh was applied, false when it was overtaken;
  // rejects with the load's failure only while it is still the latest.
  refresh(): Promise<boolean>;
  invalidate(): void;
}

export function createRefresher<T>(load: () => Promise<T>, apply: (value: T) => void): Refresher {
  let latest = 0;
  return {
    async refresh() {
      const ticket = ++latest;
      let value: T;
      try {
        value = await load();
      } catch (failure) {
        if (ticket !== latest) return false;
        throw failure;
      }
      if (ticket !== latest) return false;
      apply(value);
      return true;
    },
    invalidate() {
      latest++;
    },
  };
}

// Remembers which play/pause commands have been carried out.  An answer repeats a command for
// as long as it is fresh, so each one must run once, by its id.

// The host repeats a command for 6 s; an id is remembered well past that, in case the answers
// arrive late or the background restarts and reads the log back.
export const COMMAND_MEMORY_MS = 60_000;
// A bound on what a flood of distinct ids can make the log hold.
export const MAX_REMEMBERED_COMMANDS = 1024;

export class CommandLog {
  // `entries`: [id, seenAt] pairs as entries() gave them, e.g. from session storage.
  constructor(entries = []) {
    this.seen = new Map();
    for (const entry of entries) {
      if (Array.isArray(entry) && typeof entry[0] === "string" && Number.isFinite(entry[1])) {
        this.seen.set(entry[0], entry[1]);
      }
    }
  }

  // True the first time an id is offered (then it is remembered), false ever after.
  accept(id, now) {
    if (typeof id !== "string" || id === "") return false;
    this.forgetUpTo(now - COMMAND_MEMORY_MS);
    const key = id.toLowerCase();
    if (this.seen.has(key)) return false;
    this.seen.set(key, now);
    // A Map iterates in insertion order: the first entry is the oldest.
    while (this.seen.size > MAX_REMEMBERED_COMMANDS) this.seen.delete(this.seen.keys().next().value);
    return true;
  }

  // Forgets the ids seen at `time` or earlier.
  forgetUpTo(time) {
    for (const [id, seenAt] of this.seen) {
      if (seenAt > time) break;
      this.seen.delete(id);
    }
  }

  entries() {
    return [...this.seen];
  }
}

// When to try the host again after it was refused or ended.  The delay doubles from the first
// to the last step and stays there; it is reset only once the host has answered, so that a host
// that starts and dies at once is retried ever more slowly instead of in a tight loop.

export const FIRST_RETRY_MS = 1000;
// A user who installs or starts the application waits at most this long for the tabs to appear.
export const LAST_RETRY_MS = 30_000;
// Spreads the retries of several profiles and browsers so they do not start hosts together;
// only ever shortens a delay, so that the last step stays the longest wait.
export const JITTER = 0.2;

export class Backoff {
  constructor(random = Math.random) {
    this.random = random;
    this.failures = 0;
  }

  // The delay before the next attempt, counting this failure.
  next() {
    const base = Math.min(LAST_RETRY_MS, FIRST_RETRY_MS * 2 ** Math.min(this.failures, 30));
    this.failures += 1;
    return Math.round(base * (1 - JITTER * this.random()));
  }

  // True for the first failure after a success: the moment to say why, once.
  get isFirstFailure() {
    return this.failures === 1;
  }

  reset() {
    this.failures = 0;
  }
}

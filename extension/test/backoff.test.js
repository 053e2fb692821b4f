import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { Backoff, FIRST_RETRY_MS, JITTER, LAST_RETRY_MS } from "../src/backoff.js";

describe("Backoff", () => {
  it("doubles from the first delay to the last and stays there", () => {
    const backoff = new Backoff(() => 0);
    const delays = Array.from({ length: 8 }, () => backoff.next());
    assert.deepEqual(delays, [1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000]);
    assert.equal(delays[0], FIRST_RETRY_MS);
  });

  it("jitter only ever shortens a delay", () => {
    const backoff = new Backoff(() => 0.999999);
    for (let i = 0; i < 40; i += 1) {
      const delay = backoff.next();
      assert.ok(delay <= LAST_RETRY_MS && delay >= FIRST_RETRY_MS * (1 - JITTER), `${delay}`);
    }
  });

  it("starts over after a success, and knows the first failure of a run", () => {
    const backoff = new Backoff(() => 0);
    backoff.next();
    assert.equal(backoff.isFirstFailure, true);
    backoff.next();
    assert.equal(backoff.isFirstFailure, false);
    backoff.reset();
    assert.equal(backoff.next(), FIRST_RETRY_MS);
    assert.equal(backoff.isFirstFailure, true);
  });
});

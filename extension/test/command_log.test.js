import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { COMMAND_MEMORY_MS, CommandLog, MAX_REMEMBERED_COMMANDS } from "../src/command_log.js";

const ID = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";

describe("CommandLog", () => {
  it("accepts an id once, in either case, for as long as answers may repeat it", () => {
    const log = new CommandLog();
    assert.equal(log.accept(ID, 0), true);
    assert.equal(log.accept(ID, 5999), false);
    assert.equal(log.accept(ID.toLowerCase(), 6000), false);
    assert.equal(log.accept("other", 6000), true);
  });

  it("forgets ids after its memory, and survives a restart through its entries", () => {
    const log = new CommandLog();
    log.accept(ID, 0);
    const restored = new CommandLog(log.entries());
    assert.equal(restored.accept(ID, COMMAND_MEMORY_MS - 1), false);
    assert.equal(restored.accept(ID, COMMAND_MEMORY_MS), true);
  });

  it("ignores stored entries out of form", () => {
    const log = new CommandLog([["a", 1], ["b", "x"], [3, 1], "c", null]);
    assert.deepEqual(log.entries(), [["a", 1]]);
  });

  it("holds a bounded number of ids, dropping the oldest", () => {
    const log = new CommandLog();
    for (let i = 0; i <= MAX_REMEMBERED_COMMANDS; i += 1) log.accept(`id-${i}`, 0);
    assert.equal(log.entries().length, MAX_REMEMBERED_COMMANDS);
    assert.equal(log.accept("id-0", 0), true);
    assert.equal(log.accept(`id-${MAX_REMEMBERED_COMMANDS}`, 0), false);
  });

  it("never accepts an empty or missing id", () => {
    const log = new CommandLog();
    assert.equal(log.accept("", 0), false);
    assert.equal(log.accept(undefined, 0), false);
  });
});

import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { answerCommands, answerMixes } from "../src/answer.js";

const mix = { gain: 0.5, spatial: false, x: 0, y: 0, z: 0 };
const command = { id: "E621E1F8-C36C-495A-93FC-0C247A3E6E5F", date: 1, play: false };

describe("answerMixes", () => {
  it("is null for an inactive or unreadable answer", () => {
    for (const answer of [{ version: 1, active: false, mixes: { 1: mix }, commands: {} }, null, "x", [], {}]) {
      assert.equal(answerMixes(answer), null, JSON.stringify(answer));
    }
  });

  it("keys the mixes by tab number and passes over what is out of form", () => {
    const answer = {
      active: true,
      mixes: { 0: mix, 12: mix, "-1": mix, "01": mix, "1.5": mix, abc: mix, "9007199254740993": mix, 13: 5, 14: [mix] },
    };
    assert.deepEqual([...answerMixes(answer)], [[0, mix], [12, mix]]);
  });
});

describe("answerCommands", () => {
  it("reads the commands of an active answer only", () => {
    assert.deepEqual(answerCommands({ active: false, commands: { 3: command } }), []);
    assert.deepEqual(answerCommands({ active: true, commands: { 3: command } }),
      [{ tabID: 3, id: command.id, play: false }]);
  });

  it("passes over commands out of form", () => {
    const answer = {
      active: true,
      commands: { 1: { ...command, play: "no" }, 2: { ...command, id: "" }, 3: { play: true }, x: command, 4: null },
    };
    assert.deepEqual(answerCommands(answer), []);
  });
});

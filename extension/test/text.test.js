import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { cutToCodePoints, wellFormed } from "../src/text.js";

// Both roads: the browser's own String.prototype.toWellFormed, and the replacement for browsers
// without it.
const roads = [
  ["with toWellFormed", () => {}],
  ["without toWellFormed", () => {
    const saved = String.prototype.toWellFormed;
    delete String.prototype.toWellFormed;
    return () => Object.defineProperty(String.prototype, "toWellFormed",
      { value: saved, writable: true, configurable: true });
  }],
];

for (const [road, prepare] of roads) {
  describe(`page text ${road}`, () => {
    const cases = [
      ["a lone high surrogate", "\ud800", "\ufffd"],
      ["a lone low surrogate", "\udc00", "\ufffd"],
      ["reversed halves", "\udc00\ud800", "\ufffd\ufffd"],
      ["a pair stays", "a😀b", "a😀b"],
      ["a high surrogate at the end", "ab\ud83d", "ab\ufffd"],
      ["plain text", "Tab", "Tab"],
    ];
    for (const [name, text, expected] of cases) {
      it(name, () => {
        const restore = prepare();
        try {
          assert.equal(wellFormed(text), expected);
        } finally {
          restore?.();
        }
      });
    }
  });
}

describe("cutToCodePoints", () => {
  const cases = [
    ["short text is whole", "abc", 5, "abc"],
    ["cut between pairs, never inside one", "😀😀😀", 2, "😀😀"],
    ["a pair counts once", "a😀b", 2, "a😀"],
    ["a lone surrogate is one replaced code point", "\ud800\ud800x", 2, "\ufffd\ufffd"],
  ];
  for (const [name, text, limit, expected] of cases) {
    it(name, () => assert.equal(cutToCodePoints(text, limit), expected));
  }
});

import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { MAX_GAIN, allowsWebAudio, planFor, tabSpatialized } from "../src/mix_plan.js";

const ORIGIN = "https://site.example";

describe("allowsWebAudio", () => {
  const cases = [
    ["same origin", "https://site.example/a.mp3", null, true],
    ["another origin without CORS", "https://cdn.example/a.mp3", null, false],
    ["another port is another origin", "https://site.example:8443/a.mp3", null, false],
    ["another scheme is another origin", "http://site.example/a.mp3", null, false],
    ["another origin fetched with CORS", "https://cdn.example/a.mp3", "anonymous", true],
    ["with credentials", "https://cdn.example/a.mp3", "use-credentials", true],
    ["a stream (no address)", "", null, true],
    ["a blob made here", "blob:https://site.example/4f1c", null, true],
    ["a blob made elsewhere", "blob:https://cdn.example/4f1c", null, false],
    ["a data address", "data:audio/wav;base64,UklGRg==", null, false],
    ["garbage", "::", null, false],
  ];
  for (const [name, currentSrc, crossOrigin, expected] of cases) {
    it(name, () => assert.equal(allowsWebAudio({ currentSrc, crossOrigin, origin: ORIGIN }), expected));
  }
});

describe("planFor", () => {
  const spatial = { gain: 0.5, spatial: true, x: 1, y: 2, z: -3 };
  const cases = [
    ["no mix", null, true, { kind: "untouched", spatialized: false }],
    ["a mix that changes nothing", { gain: 1, spatial: false, x: 4, y: 0, z: 0 }, true,
      { kind: "untouched", spatialized: false }],
    ["gain through the graph", { gain: 0.25, spatial: false, x: 0, y: 0, z: 0 }, true,
      { kind: "graph", gain: 0.25, spatial: false, position: { x: 0, y: 0, z: 0 }, reflections: 0, spatialized: false }],
    ["spatial through the graph", spatial, true,
      { kind: "graph", gain: 0.5, spatial: true, position: { x: 1, y: 2, z: -3 }, reflections: 0, spatialized: true }],
    ["cross-origin media gets the gain as volume, never a panner", spatial, false,
      { kind: "volume", volume: 0.5, spatialized: false }],
    ["a volume cannot go above 1", { gain: 3, spatial: false, x: 0, y: 0, z: 0 }, false,
      { kind: "volume", volume: 1, spatialized: false }],
    ["reflections alone need the graph", { gain: 1, spatial: false, x: 0, y: 0, z: 0, earlyReflections: 0.3 }, true,
      { kind: "graph", gain: 1, spatial: false, position: { x: 0, y: 0, z: 0 }, reflections: 0.3, spatialized: false }],
    ["values out of bounds are bounded", { gain: 1e9, spatial: true, x: -1e9, y: "up", z: null, earlyReflections: 7 }, true,
      { kind: "graph", gain: MAX_GAIN, spatial: true, position: { x: -1000, y: 0, z: 0 }, reflections: 1, spatialized: true }],
    ["a negative gain is silence, not a phase flip", { gain: -2, spatial: false, x: 0, y: 0, z: 0 }, true,
      { kind: "graph", gain: 0, spatial: false, position: { x: 0, y: 0, z: 0 }, reflections: 0, spatialized: false }],
    ["spatial must be exactly true", { gain: 0.5, spatial: "yes", x: 0, y: 0, z: 0 }, false,
      { kind: "volume", volume: 0.5, spatialized: false }],
  ];
  for (const [name, mix, webAudio, expected] of cases) {
    it(name, () => assert.deepEqual(planFor(mix, webAudio), expected));
  }
});

describe("tabSpatialized", () => {
  const yes = { spatialized: true };
  const no = { spatialized: false };
  it("says nothing when nothing plays", () => assert.equal(tabSpatialized([]), null));
  it("is true only when every playing element is", () => {
    assert.equal(tabSpatialized([yes, yes]), true);
    assert.equal(tabSpatialized([yes, no]), false);
  });
});

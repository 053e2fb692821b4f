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
  it("protected media, even from here", () => assert.equal(
    allowsWebAudio({ currentSrc: "https://site.example/a.mp4", crossOrigin: null, origin: ORIGIN, encrypted: true }),
    false));
});

describe("planFor", () => {
  const spatial = { gain: 0.5, spatial: true, x: 1, y: 2, z: -3 };
  const quiet = { gain: 0.25, spatial: false, x: 0, y: 0, z: 0 };
  const loud = { gain: 3, spatial: false, x: 0, y: 0, z: 0 };
  const element = {};
  const noWebAudio = { webAudio: false };
  const routed = { volume: false };
  const graph = (gain, position = { x: 0, y: 0, z: 0 }, extra = {}) =>
    ({ kind: "graph", gain, spatial: false, position, reflections: 0, spatialized: false, ...extra });
  const cases = [
    ["no mix", null, element, { kind: "untouched", spatialized: false }],
    ["a mix that changes nothing", { gain: 1, spatial: false, x: 4, y: 0, z: 0 }, element,
      { kind: "untouched", spatialized: false }],
    ["a gain of at most 1 alone needs no graph", quiet, element, { kind: "volume", volume: 0.25, spatialized: false }],
    ["a routed element or a context has no volume of its own", quiet, routed, graph(0.25)],
    ["a gain above 1 needs the graph", loud, element, graph(3)],
    ["spatial through the graph", spatial, element,
      graph(0.5, { x: 1, y: 2, z: -3 }, { spatial: true, spatialized: true })],
    ["cross-origin media gets the gain as volume, never a panner", spatial, noWebAudio,
      { kind: "volume", volume: 0.5, spatialized: false }],
    ["a volume cannot go above 1", loud, noWebAudio, { kind: "volume", volume: 1, spatialized: false }],
    ["reflections alone need the graph", { gain: 1, spatial: false, x: 0, y: 0, z: 0, earlyReflections: 0.3 }, element,
      graph(1, undefined, { reflections: 0.3 })],
    ["values out of bounds are bounded", { gain: 1e9, spatial: true, x: -1e9, y: "up", z: null, earlyReflections: 7 },
      element, graph(MAX_GAIN, { x: -1000, y: 0, z: 0 }, { spatial: true, reflections: 1, spatialized: true })],
    ["a negative gain is silence, not a phase flip", { gain: -2, spatial: false, x: 0, y: 0, z: 0 }, routed, graph(0)],
    ["spatial must be exactly true", { gain: 0.5, spatial: "yes", x: 0, y: 0, z: 0 }, noWebAudio,
      { kind: "volume", volume: 0.5, spatialized: false }],
  ];
  for (const [name, mix, source, expected] of cases) {
    it(name, () => assert.deepEqual(planFor(mix, source), expected));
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

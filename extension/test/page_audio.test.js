// The page side against a stand-in of the page's world: which sound it finds, what a mix does to
// each kind of source, what a pause holds and a play gives back, and what it builds (nothing,
// while there is nothing to do).
import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { ContextRoutes } from "../src/page/context_routes.js";
import { disguise } from "../src/page/disguise.js";
import { SILENCE_SUSPEND_MS } from "../src/page/element_routes.js";
import { ElementVolumes } from "../src/page/element_volume.js";
import { PageAudio } from "../src/page/page_audio.js";
import { fakePage, pathOf, settle } from "./support/fake_page.js";

const QUARTER = { gain: 0.25, spatial: false, x: 0, y: 0, z: 0 };
const LOUD = { gain: 2, spatial: false, x: 0, y: 0, z: 0 };
const PLACED = { gain: 0.5, spatial: true, x: 1, y: 0, z: -1 };
const graphPlan = (gain) => ({ kind: "graph", gain, spatial: false, position: { x: 0, y: 0, z: 0 }, reflections: 0 });

async function pageAudio(win = fakePage()) {
  const sent = [];
  const page = new PageAudio(win, (message) => sent.push(message));
  page.start();
  await settle();
  const mix = async (value) => {
    page.receive({ type: "ovra-mix", mix: value });
    await settle();
  };
  const command = async (play) => {
    page.receive({ type: "ovra-play", play });
    await settle();
  };
  return { win, page, sent, mix, command, last: () => sent.at(-1) };
}

describe("disguise", () => {
  it("a replacement shows the name, length and source text of what it replaces", () => {
    const win = fakePage();
    const original = win.HTMLMediaElement.prototype.play;
    const replacement = disguise(win, { play(...args) { return original.apply(this, args); } }.play, original);
    assert.equal(replacement.name, "play");
    assert.equal(replacement.length, original.length);
    assert.equal(Function.prototype.toString.call(replacement), Function.prototype.toString.call(original));
    assert.equal(replacement.toString(), original.toString());
    assert.equal(replacement.prototype, undefined, "like a built-in, no prototype and no `new`");
  });
});

describe("the page's own Web Audio", () => {
  function contextWithTone() {
    const win = fakePage();
    const routes = new ContextRoutes(win);
    const context = new win.AudioContext();
    const tone = new win.AudioNode(context, "oscillator");
    return { win, routes, context, tone };
  }

  it("runs through the tab's gain only while a mix needs it, and the page reads back what it gave", () => {
    const { routes, context, tone } = contextWithTone();
    assert.equal(tone.connect(context.destination), context.destination);
    assert.equal(pathOf(tone), "oscillator -> destination");

    routes.apply(graphPlan(0.25));
    assert.equal(pathOf(tone), "oscillator -> gain -> destination");
    assert.equal(tone.edges[0][0].gain.value, 0.25);
    // Connected while routed: into the gain too, yet connect answers with the destination.
    const later = new tone.constructor(context, "later");
    assert.equal(later.connect(context.destination), context.destination);
    assert.equal(pathOf(later), "later -> gain -> destination");

    routes.apply(null);
    assert.equal(pathOf(tone), "oscillator -> destination");
    assert.equal(pathOf(later), "later -> destination");
    assert.equal(routes.routed, false, "nothing of the graph is left");
  });

  it("a page that disconnects its destination while routed is disconnected from what it runs into", () => {
    const { routes, context, tone } = contextWithTone();
    tone.connect(context.destination);
    routes.apply(graphPlan(0.5));
    tone.disconnect(context.destination);
    assert.equal(tone.edges.length, 0);
    routes.apply(null);
    assert.equal(tone.edges.length, 0, "what the page took away stays away");
    assert.throws(() => tone.connect(context.destination, 0, 1), /IndexSizeError/, "errors stay the page's own");
  });

  it("pause suspends what sounds; play resumes only that, never what the page suspended itself", async () => {
    const { win, routes, context, tone } = contextWithTone();
    tone.connect(context.destination);
    const pagePaused = new win.AudioContext();
    new win.AudioNode(pagePaused, "oscillator").connect(pagePaused.destination);
    await pagePaused.suspend();
    const unconnected = new win.AudioContext();

    routes.pause();
    await settle();
    assert.deepEqual([context.state, pagePaused.state, unconnected.state], ["suspended", "suspended", "running"]);
    routes.resume();
    await settle();
    assert.deepEqual([context.state, pagePaused.state], ["running", "suspended"]);
  });
});

describe("an element's volume carrying the gain", () => {
  it("the page reads and sets its own volume; the element plays at that times the factor", () => {
    const win = fakePage();
    const volumes = new ElementVolumes(win);
    const element = new win.HTMLMediaElement();
    element.volume = 0.8;
    volumes.setFactor(element, 0.25);
    assert.equal(element.volume, 0.8);
    assert.equal(element.realVolume, 0.2);
    element.volume = 0.4;
    assert.equal(element.volume, 0.4);
    assert.ok(Math.abs(element.realVolume - 0.1) < 1e-9);
    assert.throws(() => { element.volume = 2; }, /IndexSizeError/, "out of range is the element's own error");
    volumes.setFactor(element, 1);
    assert.equal(element.realVolume, 0.4, "given back at the page's volume");
  });
});

describe("the page side", () => {
  it("builds nothing for a silent page, nor for a gain of at most 1", async () => {
    const { win, mix } = await pageAudio();
    await mix(PLACED);
    assert.equal(win.contexts.length, 0, "a silent page gets no audio context");
    const element = win.playingElement();
    await mix(QUARTER);
    await settle();
    assert.equal(win.contexts.length, 0, "a quarter goes through the element's volume");
    assert.equal(element.realVolume, 0.25);
    assert.equal(element.volume, 1, "the page still reads its own volume");
    await mix(null);
    assert.equal(element.realVolume, 1, "given back when the mix goes");
  });

  // One row per kind of source: how it is made, and what a loud mix (which needs Web Audio) does.
  const sources = [
    ["an element in the document", (win) => win.playingElement(), "mixable"],
    ["an element in a closed shadow root", (win) => {
      const host = new win.Element();
      const root = host.attachShadow({ mode: "closed" });
      const element = new win.HTMLMediaElement();
      element.shadowHost = root;
      element.isConnected = true;
      element.play();
      return element;
    }, "mixable"],
    ["an element never put in the document", (win) => {
      const element = new win.HTMLMediaElement();
      element.play();
      return element;
    }, "mixable"],
    ["a blob made here", (win) => win.playingElement("blob:https://site.example/4f1c"), "mixable"],
    ["media from another origin without CORS", (win) => win.playingElement("https://cdn.example/a.wav"), "gain-only"],
    ["protected media", (win) => {
      const element = win.playingElement();
      element.mediaKeys = {};
      return element;
    }, "gain-only"],
  ];
  for (const [name, make, reach] of sources) {
    it(`${name}: found, mixed and reported ${reach}`, async () => {
      const { win, mix, last } = await pageAudio();
      const element = make(win);
      await mix(LOUD);
      assert.equal(last().playing, true);
      assert.equal(last().reach, reach);
      if (reach === "mixable") {
        assert.equal(element.capturedBy, win.contexts[0], "routed through the extension's context");
        assert.equal(element.realVolume, 1);
      } else {
        assert.equal(element.capturedBy, undefined, "Web Audio would play it as silence");
        assert.equal(element.realVolume, 1, "a volume cannot go above 1");
      }
    });
  }

  it("a routed element's context sleeps after a silence and wakes when it plays", async () => {
    const { win, mix, command } = await pageAudio();
    win.playingElement();
    await mix(PLACED);
    const [context] = win.contexts;
    await command(false);
    win.advance(SILENCE_SUSPEND_MS - 1);
    assert.equal(context.state, "running");
    win.advance(1);
    await settle();
    assert.equal(context.state, "suspended", "no stream at the sound server while nothing plays");
    await command(true);
    assert.equal(context.state, "running");
  });

  it("the page's own Web Audio is mixed with the tab and reported as sound it can reach", async () => {
    const { win, mix, last } = await pageAudio();
    const context = new win.AudioContext();
    const tone = new win.AudioNode(context, "oscillator");
    tone.connect(context.destination);
    await settle();
    assert.equal(last().reach, "mixable");
    await mix(PLACED);
    assert.equal(pathOf(tone), "oscillator -> gain -> panner -> destination");
    assert.equal(last().spatialized, true);
    await mix(null);
    assert.equal(pathOf(tone), "oscillator -> destination");
  });

  it("play resumes what pause paused, an element outside the document included, and nothing the page paused", async () => {
    const { win, command, last } = await pageAudio();
    const inDocument = win.playingElement();
    const detached = new win.HTMLMediaElement();
    detached.play();
    const pausedByPage = win.playingElement();
    pausedByPage.pause();
    await settle();
    await command(false);
    assert.deepEqual([inDocument.paused, detached.paused], [true, true]);
    assert.equal(last().playing, false);
    await command(true);
    assert.deepEqual([inDocument.paused, detached.paused, pausedByPage.paused], [false, false, true]);
    assert.equal(last().playing, true);
  });

  it("asked to play with nothing paused by a command, plays what the page paused last", async () => {
    const { win, command } = await pageAudio();
    const element = win.playingElement();
    element.pause();
    await settle();
    await command(true);
    assert.equal(element.paused, false);
  });
});

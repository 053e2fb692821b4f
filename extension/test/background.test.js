// The background against a stand-in of the extension API with a manual clock: the port's life,
// its reports, and what it does with answers.
import assert from "node:assert/strict";
import { webcrypto } from "node:crypto";
import { afterEach, beforeEach, describe, it } from "node:test";

globalThis.crypto ??= webcrypto;

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;
const MIX = { gain: 0.5, spatial: true, x: 1, y: 0, z: -1 };
const COMMAND = { id: "E621E1F8-C36C-495A-93FC-0C247A3E6E5F", date: 1, play: false };

function event() {
  const listeners = [];
  return { listeners, addListener: (listener) => listeners.push(listener), fire: (...args) => listeners.map((l) => l(...args)) };
}

// Timers that run only when the test moves the clock.
class Clock {
  constructor() {
    this.now = 0;
    this.timers = new Map();
    this.nextID = 1;
  }

  install() {
    this.saved = { setTimeout, clearTimeout, setInterval, clearInterval, now: Date.now };
    globalThis.setTimeout = (fn, ms = 0) => this.add(fn, ms, false);
    globalThis.setInterval = (fn, ms = 0) => this.add(fn, ms, true);
    globalThis.clearTimeout = globalThis.clearInterval = (id) => this.timers.delete(id);
    Date.now = () => this.now;
  }

  uninstall() {
    Object.assign(globalThis, {
      setTimeout: this.saved.setTimeout, clearTimeout: this.saved.clearTimeout,
      setInterval: this.saved.setInterval, clearInterval: this.saved.clearInterval,
    });
    Date.now = this.saved.now;
  }

  add(fn, ms, repeat) {
    const id = this.nextID++;
    this.timers.set(id, { at: this.now + ms, fn, ms, repeat });
    return id;
  }

  async advance(ms) {
    const end = this.now + ms;
    for (;;) {
      await settle();
      const due = [...this.timers].filter(([, t]) => t.at <= end).sort((a, b) => a[1].at - b[1].at)[0];
      if (!due) break;
      const [id, timer] = due;
      this.now = timer.at;
      if (timer.repeat) timer.at += Math.max(1, timer.ms);
      else this.timers.delete(id);
      timer.fn();
    }
    this.now = end;
    await settle();
  }
}

async function settle() {
  for (let i = 0; i < 20; i += 1) await new Promise((resolve) => setImmediate(resolve));
}

function fakeBrowser(tabs) {
  const ports = [];
  const sent = [];
  const local = {};
  const session = {};
  const area = (store) => ({
    get: async (key) => (key in store ? { [key]: store[key] } : {}),
    set: async (values) => void Object.assign(store, values),
  });
  const api = {
    ports,
    sent,
    local,
    runtime: {
      lastError: undefined,
      connectNative(name) {
        const port = {
          name,
          posted: [],
          onMessage: event(),
          onDisconnect: event(),
          postMessage: (message) => port.posted.push(message),
          disconnect() {},
        };
        ports.push(port);
        return port;
      },
      onMessage: event(),
      onStartup: event(),
      onInstalled: event(),
    },
    storage: { local: area(local), session: area(session) },
    tabs: {
      query: async () => tabs,
      sendMessage: async (tabID, message) => void sent.push([tabID, message]),
      onUpdated: event(),
      onCreated: event(),
      onRemoved: event(),
      onReplaced: event(),
    },
    alarms: { create() {}, onAlarm: event() },
  };
  return api;
}

let loads = 0;
async function loadBackground(api) {
  globalThis.chrome = api;
  loads += 1;
  // A fresh module instance per test: its state lives at module level.
  await import(`../src/background.js?instance=${loads}`);
  await settle();
}

describe("background", () => {
  let clock;
  let warnings;
  let savedWarn;
  const webTab = { id: 5, url: "https://site.example/a?q=1", title: "Site", audible: true };
  const settingsTab = { id: 6, url: "chrome://settings/", title: "Settings", audible: false };

  beforeEach(() => {
    clock = new Clock();
    clock.install();
    warnings = [];
    savedWarn = console.warn;
    console.warn = (text) => warnings.push(text);
  });

  afterEach(() => {
    clock.uninstall();
    console.warn = savedWarn;
    delete globalThis.chrome;
  });

  it("reports the web tabs at once and again well within 2 s, under one stored profile", async () => {
    const api = fakeBrowser([webTab, settingsTab]);
    await loadBackground(api);
    assert.equal(api.ports.length, 1);
    assert.equal(api.ports[0].name, "com.ovra.app");
    const [first] = api.ports[0].posted;
    assert.match(first.profile, UUID);
    assert.equal(api.local.profile, first.profile);
    // Sound that no content script has spoken of is sound the extension cannot reach.
    assert.deepEqual(first.tabs,
      [{ id: 5, playing: true, url: "https://site.example/a", title: "Site", route: "uncontrolled" }]);
    assert.deepEqual(first.openTabIDs, [5]);

    api.ports[0].onMessage.fire({ version: 1, active: false, mixes: {}, commands: {} });
    await clock.advance(1999);
    assert.equal(api.ports[0].posted.length, 2);
    assert.equal(api.ports[0].posted[1].profile, first.profile);
  });

  it("lets at most two reports wait for answers", async () => {
    const api = fakeBrowser([webTab]);
    await loadBackground(api);
    await clock.advance(10_000);
    assert.equal(api.ports[0].posted.length, 2);
  });

  it("says once why the host cannot be reached and retries ever more slowly until it answers", async () => {
    const api = fakeBrowser([webTab]);
    await loadBackground(api);
    const fail = async (message) => {
      api.runtime.lastError = { message };
      api.ports.at(-1).onDisconnect.fire();
      api.runtime.lastError = undefined;
      await settle();
    };
    const connectsWithin = async (ms) => {
      const before = api.ports.length;
      await clock.advance(ms);
      return api.ports.length - before;
    };

    await fail("Specified native messaging host not found.");
    assert.equal(await connectsWithin(799), 0, "no retry before the first delay");
    assert.equal(await connectsWithin(201), 1);
    for (const delay of [2000, 4000, 8000, 16000, 30000, 30000]) {
      await fail("Specified native messaging host not found.");
      assert.equal(await connectsWithin(delay * 0.8 - 1), 0, `no retry before ${delay} ms less jitter`);
      assert.equal(await connectsWithin(delay * 0.2 + 1), 1, `a retry by ${delay} ms`);
    }
    assert.equal(warnings.length, 1);
    assert.match(warnings[0], /Specified native messaging host not found/);

    await fail("Native host has exited.");
    assert.equal(warnings.length, 2, "a new cause is told");
    await clock.advance(30_000);

    // An answer ends the run of failures: the next one is told and retried soon again.
    api.ports.at(-1).onMessage.fire({ version: 1, active: false, mixes: {}, commands: {} });
    await fail("Native host has exited.");
    assert.equal(warnings.length, 3);
    assert.equal(await connectsWithin(1000), 1);
  });

  it("carries out a repeated command once and hands a mix to its tab once", async () => {
    const api = fakeBrowser([webTab]);
    await loadBackground(api);
    const answer = { version: 1, active: true, mixes: { 5: MIX }, commands: { 5: COMMAND } };
    api.ports[0].onMessage.fire(answer);
    await settle();
    api.ports[0].onMessage.fire(structuredClone(answer));
    await settle();
    assert.deepEqual(api.sent, [[5, { type: "ovra-mix", mix: MIX }], [5, { type: "ovra-play", play: false }]]);
  });

  describe("gives the page its own sound back", () => {
    const cases = [
      ["on an inactive answer", async (api) => api.ports[0].onMessage.fire({ version: 1, active: false, mixes: {}, commands: {} })],
      ["when the answer no longer has the tab's mix", async (api) => api.ports[0].onMessage.fire({ version: 1, active: true, mixes: {}, commands: {} })],
      ["when the host goes away", async (api) => api.ports[0].onDisconnect.fire()],
      ["without a fresh active answer for 6 s (by the next report)", async () => clock.advance(6000 + 1500)],
    ];
    for (const [name, after] of cases) {
      it(name, async () => {
        const api = fakeBrowser([webTab]);
        await loadBackground(api);
        api.ports[0].onMessage.fire({ version: 1, active: true, mixes: { 5: MIX }, commands: {} });
        await settle();
        await after(api);
        await settle();
        assert.deepEqual(api.sent, [[5, { type: "ovra-mix", mix: MIX }], [5, { type: "ovra-mix", mix: null }]]);
      });
    }
  });
});

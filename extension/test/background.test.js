// The background against a stand-in of the extension API with a manual clock: the port's life,
// its reports, and what it does with answers.
import assert from "node:assert/strict";
import { webcrypto } from "node:crypto";
import { afterEach, beforeEach, describe, it } from "node:test";

globalThis.crypto ??= webcrypto;

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;
const MIX = { gain: 0.5, spatial: true, x: 1, y: 0, z: -1 };
const COMMAND = { id: "E621E1F8-C36C-495A-93FC-0C247A3E6E5F", date: 1, play: false };
const INACTIVE = { version: 1, active: false, mixes: {}, commands: {} };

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

  // The wall clock set back by `ms`; timers count elapsed time and keep their delays.
  setBack(ms) {
    this.now -= ms;
    for (const timer of this.timers.values()) timer.at -= ms;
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

// `answer(report)`, when given, is the host's answer to each report that reaches it.  `busy`,
// when given ({clock, costs}), makes the browser do the work of each call on one thread, in
// order, each taking costs[name] ms of the clock: a call waits behind those made before it.
function fakeBrowser(tabs, { answer = null, busy = null, session = {}, hung = new Set() } = {}) {
  const ports = [];
  const sent = [];
  const local = {};
  let freeAt = 0;
  const work = (name, done) => {
    if (!busy) return Promise.resolve().then(done);
    freeAt = Math.max(busy.clock.now, freeAt) + busy.costs[name];
    return new Promise((resolve) => busy.clock.add(() => resolve(done()), freeAt - busy.clock.now));
  };
  const area = (store) => ({
    get: async (key) => (key in store ? { [key]: store[key] } : {}),
    set: async (values) => void Object.assign(store, values),
  });
  const api = {
    ports,
    sent,
    local,
    queries: 0,
    runtime: {
      lastError: undefined,
      connectNative(name) {
        const reach = (message) => {
          port.posted.push(message);
          port.times.push(Date.now());
          if (answer) port.onMessage.fire(answer(message));
        };
        const port = {
          name,
          posted: [],
          times: [],
          onMessage: event(),
          onDisconnect: event(),
          postMessage: (message) => (busy ? void work("postMessage", () => reach(message)) : reach(message)),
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
      query: () => work("query", () => {
        api.queries += 1;
        return structuredClone(tabs);
      }),
      // A hung page never takes its message.
      sendMessage: (tabID, message) => (hung.has(tabID) ? new Promise(() => {}) :
        work("sendMessage", () => void sent.push([tabID, message]))),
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

  it("reports the web tabs at once, under one stored profile", async () => {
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
  });

  describe("while nothing changes, reports as often as liveness and commands need, without asking for the tabs again", () => {
    // The host holds a profile live for 6 s after its report and hands over a command only in an
    // answer: every 3 s, or every 1.5 s while the answers bring mixes or commands.
    const cases = [
      ["nothing mixed (inactive answers)", INACTIVE, 3000],
      ["the application active, nothing for these tabs", { ...INACTIVE, active: true }, 3000],
      ["a tab mixed", { ...INACTIVE, active: true, mixes: { 5: MIX } }, 1500],
      // Repeated by every answer while fresh; carried out before (by a background since restarted).
      ["a command for a tab", { ...INACTIVE, active: true, commands: { 5: COMMAND } }, 1500],
    ];
    for (const [name, answer, interval] of cases) {
      it(name, async () => {
        const session = { commands: [[COMMAND.id.toLowerCase(), 0]] };
        const api = fakeBrowser([webTab], { answer: () => structuredClone(answer), session });
        await loadBackground(api);
        await clock.advance(20_000);
        const { posted, times } = api.ports[0];
        assert.deepEqual(times.slice(1).map((time, i) => time - times[i]), Array(times.length - 1).fill(interval));
        assert.ok(posted.every((report) => JSON.stringify(report) === JSON.stringify(posted[0])));
        assert.equal(api.queries, 1);
      });
    }
  });

  it("reports a change within 150 ms, built anew, and counts the next quiet report from it", async () => {
    const tabs = [{ ...webTab }];
    const api = fakeBrowser(tabs, { answer: () => INACTIVE });
    await loadBackground(api);
    await clock.advance(1000);
    tabs[0].title = "Renamed";
    api.tabs.onUpdated.fire(5, { title: "Renamed" }, tabs[0]);
    await clock.advance(150);
    const { posted, times } = api.ports[0];
    assert.deepEqual(times, [0, 1150]);
    assert.equal(posted[1].tabs[0].title, "Renamed");
    await clock.advance(2999);
    assert.equal(times.length, 2);
    await clock.advance(1);
    assert.deepEqual(times, [0, 1150, 4150]);
  });

  it("sends nothing for events that change nothing reported, and keeps to the quiet cadence", async () => {
    const quietTab = { id: 5, url: "https://quiet.example/", title: "Quiet", audible: false };
    const api = fakeBrowser([quietTab], { answer: () => INACTIVE });
    await loadBackground(api);
    await clock.advance(1000);
    // A page that keeps telling the same news, and a load that ends with the same address and title.
    for (let i = 0; i < 10; i += 1) {
      api.runtime.onMessage.fire({ type: "ovra-media", playing: false, spatialized: null, reach: null },
        { tab: { id: 5 }, frameId: 0 }, () => {});
      await clock.advance(100);
    }
    api.tabs.onUpdated.fire(5, { status: "complete" }, quietTab);
    await clock.advance(6000);
    assert.deepEqual(api.ports[0].times, [0, 3000, 6000]);
    assert.ok(api.queries > 1, "the report was built anew to find out");
  });

  it("sends an unchanged report in its short form once the host has answered the full one, and the full one every minute", async () => {
    const quietTab = { id: 8, url: "https://quiet.example/", title: "Quiet", audible: false };
    const api = fakeBrowser([webTab, quietTab], { answer: () => INACTIVE });
    await loadBackground(api);
    await clock.advance(60_000);
    const { posted, times } = api.ports[0];
    const full = (report) => report.tabs.length === 2;
    assert.deepEqual(times.filter((_, i) => full(posted[i])), [0, 60_000]);
    // The short form still names the playing tab and every open one.
    assert.ok(posted.every((report) => report.tabs[0].id === 5 && report.openTabIDs.length === 2));
    assert.equal(api.queries, 1);

    // A new host has stored nothing yet.
    api.ports[0].onDisconnect.fire();
    await clock.advance(1000);
    assert.ok(full(api.ports[1].posted[0]));
  });

  it("sends the full report again when the clock went back, which could make the host ignore its stored one", async () => {
    const quietTab = { id: 8, url: "https://quiet.example/", title: "Quiet", audible: false };
    const api = fakeBrowser([webTab, quietTab], { answer: () => INACTIVE });
    await loadBackground(api);
    await clock.advance(6000);
    const { posted } = api.ports[0];
    assert.deepEqual(posted.map((report) => report.tabs.length), [2, 1, 1]);
    // Set back by 5 s: by the next report the host's stored one is dated 2 s ahead of its clock.
    clock.setBack(5000);
    await clock.advance(3000);
    assert.deepEqual(posted.map((report) => report.tabs.length), [2, 1, 1, 2]);
    await clock.advance(3000);
    assert.equal(posted.at(-1).tabs.length, 1);
  });

  it("reports a tab playing once a raised audible flag has outlasted its lag, with no event to say so", async () => {
    const api = fakeBrowser([webTab], { answer: () => INACTIVE });
    await loadBackground(api);
    // The page's media stops at 1000 ms; the flag stays up.
    await clock.advance(1000);
    api.runtime.onMessage.fire({ type: "ovra-media", playing: false, spatialized: null, reach: null },
      { tab: { id: 5 }, frameId: 0 }, () => {});
    await clock.advance(2999);
    const { posted, times } = api.ports[0];
    assert.ok(posted.slice(1).every((report) => report.tabs[0].playing === false));
    await clock.advance(151);
    assert.equal(times.at(-1), 4150);
    assert.equal(posted.at(-1).tabs[0].playing, true);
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

  it("hands mixes to 500 tabs a few at a time, so that the reports go on meanwhile", async () => {
    const tabs = Array.from({ length: 500 }, (_, i) => ({ id: i + 1, url: `https://site.example/${i}`, title: `${i}` }));
    const mixes = Object.fromEntries(tabs.map((tab) => [tab.id, MIX]));
    // Each message to a tab costs the browser 10 ms: all 500 in a row would hold it for 5 s.
    const api = fakeBrowser(tabs, {
      answer: () => ({ ...INACTIVE, active: true, mixes }),
      busy: { clock, costs: { query: 5, sendMessage: 10, postMessage: 1 } },
    });
    await loadBackground(api);
    await clock.advance(15_000);
    const { times } = api.ports[0];
    const gaps = times.slice(1).map((time, i) => time - times[i]);
    assert.ok(Math.max(...gaps) < 1500 + 250, `reports reached the host at ${times.join(", ")}`);
    assert.equal(new Set(api.sent.map(([tabID]) => tabID)).size, 500);
    assert.ok(api.sent.every(([, message]) => message.type === "ovra-mix"));
  });

  it("does not let pages that never take their messages hold back the other tabs' mixes or the reports", async () => {
    const tabs = Array.from({ length: 20 }, (_, i) => ({ id: i + 1, url: `https://site.example/${i}`, title: `${i}` }));
    const mixes = Object.fromEntries(tabs.map((tab) => [tab.id, MIX]));
    const hung = new Set([1, 2, 3, 4, 5, 6, 7, 8, 9, 10]);
    const api = fakeBrowser(tabs, { answer: () => ({ ...INACTIVE, active: true, mixes }), hung });
    await loadBackground(api);
    await clock.advance(10_000);
    assert.deepEqual(new Set(api.sent.map(([tabID]) => tabID)), new Set(tabs.map((tab) => tab.id).filter((id) => !hung.has(id))));
    const { times } = api.ports[0];
    assert.ok(times.at(-1) >= 8500, `reports reached the host at ${times.join(", ")}`);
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

import assert from "node:assert/strict";
import { describe, it } from "node:test";

import {
  AUDIBLE_LAG_MS, MAX_OPEN_TAB_IDS, MAX_TABS, MAX_TITLE_CHARACTERS, MAX_URL_BYTES,
  buildReport, isPlaying, keepAliveReport, playingChangesAt, reportedURL,
} from "../src/report.js";

const PROFILE = "0f8fad5b-d9cb-469f-a165-70867728950e";
// The host's own limit on a request frame.
const HOST_MAX_REQUEST_BYTES = 2_000_000;

function tab(id, extra = {}) {
  return { id, url: `https://site.example/${id}`, title: `Tab ${id}`, audible: false, ...extra };
}

describe("reportedURL", () => {
  const cases = [
    ["https://user:secret@site.example:8443/a/b?q=1#top", "https://site.example:8443/a/b"],
    ["http://[::1]:8080/x", "http://[::1]:8080/x"],
    ["HTTPS://Site.Example/Path", "https://site.example/Path"],
    ["https://site.example/" + "p".repeat(MAX_URL_BYTES), "https://site.example/"],
    ["chrome://settings/", null],
    ["about:blank", null],
    ["file:///home/user/a.html", null],
    ["moz-extension://uuid/page.html", null],
    ["not a url", null],
    [undefined, null],
  ];
  for (const [url, expected] of cases) {
    it(`${String(url).slice(0, 60)} -> ${expected}`, () => assert.equal(reportedURL(url), expected));
  }
});

describe("isPlaying", () => {
  const now = 100_000;
  const cases = [
    ["audible, no content script", { audible: true }, undefined, true],
    ["silent, no content script", { audible: false }, undefined, false],
    ["media plays before the flag rises", { audible: false }, { playing: true, changedAt: now }, true],
    ["muted tab", { audible: true, mutedInfo: { muted: true } }, { playing: true, changedAt: 0 }, false],
    ["flag still up just after the media stopped", { audible: true }, { playing: false, changedAt: now - 1000 }, false],
    ["flag up long after: sound without media elements", { audible: true },
      { playing: false, changedAt: now - AUDIBLE_LAG_MS - 1 }, true],
  ];
  for (const [name, browserTab, media, expected] of cases) {
    it(name, () => assert.equal(isPlaying(browserTab, media, now), expected));
  }
});

describe("buildReport", () => {
  it("lists the web tabs, cleaned, with the numbers of all open web tabs", () => {
    const tabs = [
      tab(7, { url: "https://video.example/watch?v=1#t", title: "Video", audible: true }),
      tab(3, { url: "chrome://newtab/", title: "New Tab" }),
      tab(5, { title: "x".repeat(MAX_TITLE_CHARACTERS - 1) + "😀😀" }),
      tab(-1),
    ];
    const media = new Map([[7, { playing: true, changedAt: 0, spatialized: true, reach: "gain-only" }],
      [5, { playing: false, changedAt: 0, spatialized: null }]]);
    const report = buildReport(PROFILE, tabs, media, 10_000);
    assert.deepEqual(report, {
      profile: PROFILE,
      version: 1,
      // What the host would not keep as it is comes first.
      tabs: [
        { id: 7, playing: true, url: "https://video.example/watch", title: "Video", spatialized: true, route: "gain-only" },
        { id: 5, playing: false, url: "https://site.example/5", title: "x".repeat(MAX_TITLE_CHARACTERS - 1) + "😀" },
      ],
      openTabIDs: [5, 7],
    });
  });

  it("keeps the frame within the host's limit and the playing tabs first", () => {
    // Worst case per tab: the longest address kept and a title that JSON escapes six-fold.
    const longPath = "https://site.example/" + "p".repeat(MAX_URL_BYTES - 21);
    const title = "\u0001".repeat(MAX_TITLE_CHARACTERS);
    const tabs = [];
    for (let id = 1; id <= 700; id += 1) tabs.push(tab(id, { url: longPath, title, audible: id > 650 }));
    const report = buildReport(PROFILE, tabs, new Map(), 0);
    const bytes = Buffer.byteLength(JSON.stringify(report));
    assert.ok(bytes <= HOST_MAX_REQUEST_BYTES, `${bytes} bytes`);
    assert.ok(report.tabs.length <= MAX_TABS);
    assert.equal(report.tabs.filter((t) => t.playing).length, 50, "every playing tab is kept");
    assert.equal(report.openTabIDs.length, 700);
  });

  it("caps the tabs at the host's count and leaves out an open list it would ignore", () => {
    const tabs = [];
    for (let id = 0; id < MAX_OPEN_TAB_IDS + 1; id += 1) tabs.push(tab(id));
    const report = buildReport(PROFILE, tabs, new Map(), 0);
    assert.equal(report.tabs.length, MAX_TABS);
    assert.equal(report.openTabIDs, undefined);
  });

  // A page can set a title (and, through history, a path) holding a lone surrogate; JSON then
  // carries an escape that the host's strict reader refuses, and every tab's report with it.
  it("sends only well-formed text, whatever the page's title and address hold", () => {
    const tabs = [
      tab(1, { title: "\ud800" }),
      tab(2, { title: "a\udc00b\ud83d" }),
      tab(3, { url: "https://site.example/\ud800/x", title: "😀".repeat(MAX_TITLE_CHARACTERS + 1) }),
    ];
    const report = buildReport(PROFILE, tabs, new Map(), 0);
    const text = JSON.stringify(report);
    assert.doesNotMatch(text, /\\ud[89a-f]/i, "no surrogate escapes in the frame");
    assert.deepEqual(report.tabs.map((t) => t.title.slice(0, 4)), ["\ufffd", "a\ufffdb\ufffd", "😀😀"]);
    assert.equal(report.tabs[2].url, "https://site.example/%EF%BF%BD/x");
    assert.equal([...report.tabs[2].title].length, MAX_TITLE_CHARACTERS, "cut by whole code points");
  });
});

// What the host stores from a report, given the list it stored before (the exchange's merge): the
// reported tabs, then those stored before that are still open and not reported, as not playing
// and without `spatialized`.
function hostStores(previous, report) {
  const seen = new Set(report.tabs.map((entry) => entry.id));
  const open = report.openTabIDs ? new Set(report.openTabIDs) : null;
  const carried = previous.filter((entry) => !seen.has(entry.id) && (!open || open.has(entry.id)))
    .map((entry) => {
      const kept = { ...entry, playing: false };
      delete kept.spatialized;
      return kept;
    });
  return [...report.tabs, ...carried];
}

describe("keepAliveReport", () => {
  const now = 100_000;
  const tabs = [
    tab(9),
    tab(4, { audible: true }),
    tab(2, { mutedInfo: { muted: true } }),
    tab(6),
    tab(1, { audible: true }),
  ];
  // Tab 2 plays muted and is heard through its panner; tab 1's sound is its lag.
  const media = new Map([[2, { playing: true, changedAt: 0, spatialized: true, reach: "mixable" }],
    [1, { playing: false, changedAt: now - 1000, spatialized: null, reach: null }]]);

  it("leaves the host's stored list exactly as the full report does, and sends only what it would not keep", () => {
    const full = buildReport(PROFILE, tabs, media, now);
    const short = keepAliveReport(full);
    // A tab stored before and closed since must go with either.
    const before = [...full.tabs, { id: 30, playing: false, url: "https://site.example/30", title: "Closed" }];
    const stored = hostStores(before, full);
    assert.deepEqual(hostStores(stored, short), stored);
    assert.deepEqual(short.tabs.map((entry) => entry.id), [2, 4]);
    assert.deepEqual(short.openTabIDs, full.openTabIDs);
  });

  it("is not made without an open list, which alone keeps the profile live", () => {
    const full = buildReport(PROFILE, tabs, media, now);
    delete full.openTabIDs;
    assert.equal(keepAliveReport(full), null);
  });
});

describe("playingChangesAt", () => {
  const now = 100_000;
  const cases = [
    ["an audible tab whose media stopped 1 s ago turns playing when the lag runs out",
      { audible: true }, { playing: false, changedAt: now - 1000 }, now - 1000 + AUDIBLE_LAG_MS],
    ["one whose lag ran out already", { audible: true }, { playing: false, changedAt: now - AUDIBLE_LAG_MS }, Infinity],
    ["a silent tab", { audible: false }, { playing: false, changedAt: now - 1000 }, Infinity],
    ["a muted one", { audible: true, mutedInfo: { muted: true } }, { playing: false, changedAt: now - 1000 }, Infinity],
    ["one whose media plays", { audible: true }, { playing: true, changedAt: now - 1000 }, Infinity],
  ];
  for (const [name, browserTab, media, expected] of cases) {
    it(name, () => assert.equal(playingChangesAt([tab(1, browserTab)], new Map([[1, media]]), now), expected));
  }
});

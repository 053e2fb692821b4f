// Builds the report one browser profile sends to the host: its web tabs, whether each makes
// sound now, and the numbers of every open web tab so that closed tabs drop out.

import { UNCONTROLLED } from "./messages.js";
import { cutToCodePoints, wellFormed } from "./text.js";

export const REPORT_VERSION = 1;

// The host turns away a report with more tabs than this unread.
export const MAX_TABS = 512;
// The host ignores a longer list of open tab numbers, so a longer one is not sent at all.
export const MAX_OPEN_TAB_IDS = 4096;
// The host drops a tab whose address is longer (in UTF-8 bytes) instead of shortening it.
export const MAX_URL_BYTES = 2048;
// The host keeps at most this many characters of a title; more would only cost frame bytes.
export const MAX_TITLE_CHARACTERS = 512;
// The host reads frames of up to 2,000,000 bytes.  The tabs' share is counted exactly, escapes
// included; the rest of the frame (profile, open tab numbers) stays well inside the difference.
export const MAX_REPORT_BYTES = 1_800_000;
// Chromium's `audible` flag stays up about 2 s after the sound stops; for this long after the
// page's own media stopped, the flag is not believed.
export const AUDIBLE_LAG_MS = 3000;

const encoder = new TextEncoder();

function utf8Length(text) {
  return encoder.encode(text).length;
}

// The address without user, query or fragment: the host would drop them anyway, and they are
// the parts most likely to hold something private.  Null for anything but an http or https
// page (the host keeps nothing else) and when nothing reportable is left.
export function reportedURL(url) {
  if (typeof url !== "string") return null;
  let parsed;
  try {
    parsed = new URL(wellFormed(url));
  } catch {
    return null;
  }
  if ((parsed.protocol !== "http:" && parsed.protocol !== "https:") || !parsed.hostname) return null;
  const cleaned = parsed.origin + parsed.pathname;
  if (utf8Length(cleaned) <= MAX_URL_BYTES) return cleaned;
  // A path too long to keep still leaves the site worth reporting.
  const origin = parsed.origin + "/";
  return utf8Length(origin) <= MAX_URL_BYTES ? origin : null;
}

export function reportedTitle(title) {
  return cutToCodePoints(typeof title === "string" ? title : "", MAX_TITLE_CHARACTERS);
}

// Whether a tab makes sound now.  `media` is what the tab's content scripts know of its media
// elements: {playing, changedAt} (absent when no content script has spoken).  Chromium's
// `audible` also covers sound without media elements (Web Audio games, audio objects outside
// the document), but lags; the media state is exact but partial.  A muted tab makes no sound.
export function isPlaying(tab, media, now) {
  if (tab.mutedInfo?.muted) return false;
  if (media?.playing) return true;
  if (!tab.audible) return false;
  // The page's media has just stopped: the raised flag is most likely the lag.
  if (media && now - media.changedAt < AUDIBLE_LAG_MS) return false;
  return true;
}

// When the playing flags of `tabs` change by themselves, with no event to say so: the moment
// the lag of a raised `audible` flag runs out (Infinity when no tab waits for it).
export function playingChangesAt(tabs, mediaByTab, now) {
  let at = Infinity;
  for (const tab of tabs) {
    const media = mediaByTab.get(tab.id);
    if (!tab.audible || tab.mutedInfo?.muted || !media || media.playing) continue;
    const end = media.changedAt + AUDIBLE_LAG_MS;
    if (end > now) at = Math.min(at, end);
  }
  return at;
}

// Whether the host, told of a tab only by its number among the open ones, keeps it exactly as this
// entry says: it keeps the entry it stored, as not playing and without `spatialized`.
export function keptByHost(entry) {
  return !entry.playing && entry.spatialized === undefined;
}

// The report for the browser's `tabs` (as tabs.query gives them).  `mediaByTab` maps a tab
// number to its media state ({playing, changedAt, spatialized, reach}).  A playing tab's `route`
// says how far its sound can be controlled; one without a page script that knows its sound
// is uncontrolled.
export function buildReport(profile, tabs, mediaByTab, now) {
  const entries = [];
  const open = [];
  for (const tab of tabs) {
    if (!Number.isSafeInteger(tab.id) || tab.id < 0) continue;
    const url = reportedURL(tab.url);
    if (url === null) continue;
    open.push(tab.id);
    const media = mediaByTab.get(tab.id);
    const playing = isPlaying(tab, media, now);
    const entry = { id: tab.id, playing, url, title: reportedTitle(tab.title) };
    if (typeof media?.spatialized === "boolean") entry.spatialized = media.spatialized;
    if (playing) entry.route = media?.reach ?? UNCONTROLLED;
    entries.push(entry);
  }
  // When there is too much to send, the tabs that make sound go first.
  entries.sort((a, b) => Number(b.playing) - Number(a.playing));
  const kept = [];
  let bytes = 0;
  for (const entry of entries) {
    if (kept.length === MAX_TABS) break;
    const size = utf8Length(JSON.stringify(entry)) + 1;
    if (bytes + size > MAX_REPORT_BYTES) break;
    kept.push(entry);
    bytes += size;
  }
  // Those the host would not keep as they are come first, so that the short form of the report
  // (keepAliveReport) leaves the stored list exactly as this one does, in the same order.
  kept.sort((a, b) => Number(keptByHost(a)) - Number(keptByHost(b)) || a.id - b.id);
  const report = { profile, version: REPORT_VERSION, tabs: kept };
  // The host would ignore a longer list; without one, closed tabs stay until their report goes stale.
  if (open.length <= MAX_OPEN_TAB_IDS) report.openTabIDs = open.sort((a, b) => a - b);
  return report;
}

// The short form of a report that the host has stored and that has not changed since: the tabs
// it would not keep as they are, and the open tab numbers, by which it keeps the others as it
// stored them.  It keeps the profile live as the full report does, without the cost of sending
// every tab again.  Null without an open list: a report of no tabs and no list only polls, and
// the host would not count the profile live from it.
export function keepAliveReport(report) {
  if (!report.openTabIDs) return null;
  return { ...report, tabs: report.tabs.filter((entry) => !keptByHost(entry)) };
}

// The extension's background: one native-messaging port per browser profile.  It reports the
// profile's web tabs to the Ovra application's host, hands each answer's mixes to the tabs'
// content scripts and carries out each play/pause command once.

import { Backoff } from "./backoff.js";
import { CommandLog } from "./command_log.js";
import { MIX_LIFETIME_MS, NO_MIX, answerMixes, answerCommands } from "./answer.js";
import { HELLO, MEDIA, MIX, PLAY, combinedReach } from "./messages.js";
import { buildReport, keepAliveReport, playingChangesAt } from "./report.js";

const api = globalThis.browser ?? globalThis.chrome;

const HOST = "com.ovra.app";
// A change is reported at once; otherwise a report goes only as often as the host needs one.  It
// holds a profile live while its last report is younger than 6 s, and hands over a command only
// in an answer, for 6 s after the application sent it.  While nothing changes and nothing is
// mixed, a report every 3 s keeps the profile live with 3 s to spare for a late one, and brings
// a command within 3 s and the round trip, well inside its 6 s.  (A report and its answer cost
// either browser and the host about 8-9 ms of CPU, however small, about what an extension doing
// nothing but this pays: more often would cost more than it buys.)
const QUIET_REPORT_INTERVAL_MS = 3000;
// While the application mixes this profile's tabs or sends them commands, its next command is
// likelier and the mixes are renewed by answers: within 1.5 s.
const ACTIVE_REPORT_INTERVAL_MS = 1500;
// Tab events come in bursts (a page load changes status, title and address in a row).  The host
// should hold a change within 250 ms: the browser's event and the round trip take some of that.
const CHANGE_DEBOUNCE_MS = 150;
// Handing a mix or a command to a tab is a message through the browser to each of its frames.
// Hundreds at once (an answer with a mix for every tab) queue in the browser ahead of everything
// else the background asks of it, the next report included, for seconds: a few at a time.
const MAX_DELIVERIES_IN_FLIGHT = 8;
// A page that does not take its message (a frame busy in a long script) gives up its turn after
// this long, so that a few such pages do not hold every other tab's mix back; its message still
// arrives when the page takes it.
const DELIVERY_TURN_MS = 2000;
// Messages on their way, those past their turn included: a browser too busy to hand any over
// within its turn is not given more and more of them.
const MAX_DELIVERIES_UNSETTLED = 32;
// A host that stops answering is not fed an ever longer queue of reports.
const MAX_UNANSWERED_REPORTS = 2;
// An unchanged report goes in its short form (keepAliveReport) only while the host holds the
// full one: it keeps a stored report for 120 s, and a full one at least every minute renews it
// well inside that, and sets right whatever a short one could not (a report file removed
// meanwhile, a computer woken from sleep).
const FULL_REPORT_EVERY_MS = 60_000;
// Wakes a background that the browser stopped while it waited to retry.  Chromium allows no
// shorter period.
const WAKE_ALARM = "ovra-wake";
const WAKE_PERIOD_MINUTES = 0.5;
const PROFILE_KEY = "profile";
const COMMANDS_KEY = "commands";
const UUID_PATTERN = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;

// Everything the background knows, in one place.
const state = {
  port: null,
  // The reports sent and not yet answered, oldest first (the host answers in order).
  awaiting: [],
  retryTimer: null,
  // The report after a change, the next report when nothing changes, and the moment a raised
  // `audible` flag turns a tab playing.
  reportTimer: null,
  heartbeatTimer: null,
  lagTimer: null,
  lastFailure: null,
  lastActiveAnswer: 0,
  lastReportAt: 0,
  // Whether the last answer brought mixes or commands for this profile's tabs.
  answerCarries: false,
  // The report last built, sent again while nothing has changed: no need to ask the browser for
  // every tab and build it anew.
  lastReport: null,
  reportStale: true,
  reportExpiresAt: Infinity,
  // Its short form; the full report the host last answered, and when that one was sent; when
  // the host last answered any report.
  keepAlive: null,
  storedReport: null,
  storedSentAt: 0,
  lastAnswerAt: 0,
  // Messages for tabs waiting for their turn, how many have their turn now, and how many are on
  // their way (those past their turn included).
  deliveries: [],
  deliveriesInFlight: 0,
  deliveriesUnsettled: 0,
  backoff: new Backoff(),
  // What each tab's content scripts say of its sound, per frame: {playing, changedAt, spatialized, reach}.
  mediaByTabFrame: new Map(),
  // The mix last handed to each tab, as JSON text, and the mixes of the last answer by tab number.
  appliedMixes: new Map(),
  currentMixes: new Map(),
  // Tabs where the content scripts were injected after the fact (pages open before the install).
  injectedTabs: new Set(),
  profilePromise: null,
  commandLogPromise: null,
};

// The profile's identity: made once, kept in local storage for the life of the profile.
function profile() {
  state.profilePromise ??= (async () => {
    const stored = (await api.storage.local.get(PROFILE_KEY))[PROFILE_KEY];
    if (typeof stored === "string" && UUID_PATTERN.test(stored)) return stored;
    const made = crypto.randomUUID();
    await api.storage.local.set({ [PROFILE_KEY]: made });
    return made;
  })();
  return state.profilePromise;
}

// Commands already carried out, kept in session storage so that a restarted background does not
// repeat one that is still fresh.
const sessionStorage = api.storage.session ?? null;
function commandLog() {
  state.commandLogPromise ??= (async () => {
    const stored = sessionStorage ? (await sessionStorage.get(COMMANDS_KEY))[COMMANDS_KEY] : undefined;
    return new CommandLog(Array.isArray(stored) ? stored : []);
  })();
  return state.commandLogPromise;
}

function errorText(error) {
  if (error && typeof error.message === "string") return error.message;
  return error ? String(error) : "";
}

// --- the media state of tabs --------------------------------------------------------------

function mediaOfTab(tabID) {
  const frames = state.mediaByTabFrame.get(tabID);
  if (!frames || frames.size === 0) return undefined;
  let playing = false;
  let changedAt = 0;
  let spatialized = null;
  for (const frame of frames.values()) {
    playing ||= frame.playing;
    changedAt = Math.max(changedAt, frame.changedAt);
    if (typeof frame.spatialized === "boolean") spatialized = (spatialized ?? true) && frame.spatialized;
  }
  const reach = combinedReach([...frames.values()].map((frame) => frame.reach));
  return { playing, changedAt, spatialized, reach };
}

function mediaByTab() {
  const result = new Map();
  for (const tabID of state.mediaByTabFrame.keys()) result.set(tabID, mediaOfTab(tabID));
  return result;
}

function forgetTab(tabID) {
  state.mediaByTabFrame.delete(tabID);
  state.appliedMixes.delete(tabID);
  state.injectedTabs.delete(tabID);
}

// --- reports ------------------------------------------------------------------------------

// `onChange`: sent because something may have changed, so not needed if nothing did.
async function sendReport(onChange = false) {
  if (!state.port) return;
  // The next report, should nothing change before, is counted from this one.
  const previousReportAt = state.lastReportAt;
  state.lastReportAt = Date.now();
  scheduleHeartbeat();
  if (state.awaiting.length >= MAX_UNANSWERED_REPORTS) return;
  let report = state.lastReport;
  if (report === null || state.reportStale || Date.now() >= state.reportExpiresAt) {
    // Cleared before asking: a change while the browser answers makes the next report anew.
    state.reportStale = false;
    const [id, tabs] = await Promise.all([profile(), api.tabs.query({})]);
    if (!state.port) return;
    const now = Date.now();
    const media = mediaByTab();
    const built = buildReport(id, tabs, media, now);
    state.reportExpiresAt = playingChangesAt(tabs, media, now);
    clearTimeout(state.lagTimer);
    state.lagTimer = null;
    if (state.reportExpiresAt !== Infinity) {
      state.lagTimer = setTimeout(() => {
        state.lagTimer = null;
        changed();
      }, state.reportExpiresAt - now);
    }
    // Events that change nothing reported (a page's load, a pause of its media, a page that keeps
    // sending such news) cost no message, and the host keeps what it stored.
    if (state.lastReport !== null && JSON.stringify(built) === JSON.stringify(state.lastReport)) {
      if (onChange) {
        state.lastReportAt = previousReportAt;
        scheduleHeartbeat();
        return;
      }
    } else {
      state.lastReport = built;
      state.keepAlive = keepAliveReport(built);
    }
    report = state.lastReport;
  }
  const message = shortFormHolds(report) ? state.keepAlive : report;
  // Counted before it goes, so that its answer finds it however soon it comes.
  state.awaiting.push({ message, sentAt: Date.now() });
  try {
    state.port.postMessage(message);
  } catch (error) {
    // The port has just closed; its onDisconnect handles the rest.
    state.awaiting.pop();
    state.lastFailure ??= errorText(error);
  }
}

// Whether the host, given the short form of `report`, stores exactly what the full one would: it
// holds that full report as stored (it answered it, and nothing else changed since), and it still
// takes its last stored report into account.  It does so while that report is dated less than
// 120 s and at most 1 s ahead of its clock.  Its date lies between the sending of the full report
// and the last answer, and the host reads the same clock: the full report went less than a minute
// ago and the clock has not gone back behind the last answer.
function shortFormHolds(report) {
  if (state.keepAlive === null || state.storedReport !== report) return false;
  const now = Date.now();
  const sinceFull = now - state.storedSentAt;
  return sinceFull >= 0 && sinceFull < FULL_REPORT_EVERY_MS && now >= state.lastAnswerAt;
}

function scheduleHeartbeat() {
  clearTimeout(state.heartbeatTimer);
  const interval = state.answerCarries ? ACTIVE_REPORT_INTERVAL_MS : QUIET_REPORT_INTERVAL_MS;
  state.heartbeatTimer = setTimeout(heartbeat, Math.max(0, state.lastReportAt + interval - Date.now()));
}

function heartbeat() {
  state.heartbeatTimer = null;
  // Mixes come with answers; without a fresh active one the pages return to their own sound.
  if (state.currentMixes.size > 0 && Date.now() - state.lastActiveAnswer > MIX_LIFETIME_MS) applyMixes(new Map());
  sendReport();
}

function reportSoon() {
  if (!state.port || state.reportTimer !== null) return;
  state.reportTimer = setTimeout(() => {
    state.reportTimer = null;
    sendReport(true);
  }, CHANGE_DEBOUNCE_MS);
}

// Something the report tells may have changed.
function changed() {
  state.reportStale = true;
  reportSoon();
}

// --- answers ------------------------------------------------------------------------------

// Hands `message` to the tab in its turn; `wanted()` says, when the turn comes, whether it is
// still to be sent.  Resolves to whether a content script received it.
function deliver(tabID, message, wanted = () => true) {
  return new Promise((resolve) => {
    state.deliveries.push({ tabID, message, wanted, resolve });
    nextDeliveries();
  });
}

function nextDeliveries() {
  while (state.deliveriesInFlight < MAX_DELIVERIES_IN_FLIGHT && state.deliveriesUnsettled < MAX_DELIVERIES_UNSETTLED &&
         state.deliveries.length > 0) {
    const { tabID, message, wanted, resolve } = state.deliveries.shift();
    if (!wanted()) {
      resolve(true);
      continue;
    }
    state.deliveriesInFlight += 1;
    state.deliveriesUnsettled += 1;
    let turnOver = false;
    const endTurn = () => {
      if (turnOver) return;
      turnOver = true;
      clearTimeout(turnTimer);
      state.deliveriesInFlight -= 1;
      nextDeliveries();
    };
    const turnTimer = setTimeout(endTurn, DELIVERY_TURN_MS);
    sendToTab(tabID, message).then(resolve, () => resolve(false)).finally(() => {
      state.deliveriesUnsettled -= 1;
      if (turnOver) nextDeliveries();
      else endTurn();
    });
  }
}

async function sendToTab(tabID, message) {
  try {
    await api.tabs.sendMessage(tabID, message);
    return true;
  } catch {
    // No content script: a page that was open before the extension came.  One injection per
    // page, of the manifest's content scripts into their worlds; the next answer tries the
    // message again.
    if (state.injectedTabs.has(tabID) || !api.scripting) return false;
    state.injectedTabs.add(tabID);
    for (const script of api.runtime.getManifest().content_scripts ?? []) {
      try {
        await api.scripting.executeScript({
          target: { tabId: tabID, allFrames: true }, files: script.js, world: script.world ?? "ISOLATED",
        });
      } catch {
        // A page the extension may not touch.
      }
    }
    return false;
  }
}

function applyMixes(mixes) {
  state.currentMixes = mixes;
  const tabs = new Set([...state.appliedMixes.keys(), ...mixes.keys()]);
  for (const tabID of tabs) {
    const mix = mixes.get(tabID) ?? NO_MIX;
    const text = JSON.stringify(mix);
    if (state.appliedMixes.get(tabID) === text) continue;
    state.appliedMixes.set(tabID, text);
    // A newer mix for the tab, or a page that took it with its greeting, makes this one moot.
    const current = () => state.appliedMixes.get(tabID) === text;
    deliver(tabID, { type: MIX, mix }, current).then((delivered) => {
      if (!delivered && current()) state.appliedMixes.delete(tabID);
    });
  }
}

async function applyCommands(commands) {
  if (commands.length === 0) return;
  const log = await commandLog();
  const now = Date.now();
  let accepted = false;
  for (const { tabID, id, play } of commands) {
    if (!log.accept(id, now)) continue;
    accepted = true;
    deliver(tabID, { type: PLAY, play });
  }
  if (!accepted) return;
  if (sessionStorage) sessionStorage.set({ [COMMANDS_KEY]: log.entries() }).catch(() => {});
  changed();
}

function onAnswer(answer) {
  const answered = state.awaiting.shift();
  state.lastAnswerAt = Date.now();
  if (answered !== undefined && answered.message === state.lastReport) {
    state.storedReport = answered.message;
    state.storedSentAt = answered.sentAt;
  }
  state.backoff.reset();
  state.lastFailure = null;
  const mixes = answerMixes(answer);
  if (mixes === null) {
    if (state.answerCarries) {
      state.answerCarries = false;
      scheduleHeartbeat();
    }
    applyMixes(new Map());
    return;
  }
  const commands = answerCommands(answer);
  state.lastActiveAnswer = Date.now();
  const carried = state.answerCarries;
  state.answerCarries = mixes.size > 0 || commands.length > 0;
  if (state.answerCarries !== carried) scheduleHeartbeat();
  applyMixes(mixes);
  applyCommands(commands);
}

// --- the port -----------------------------------------------------------------------------

function connect() {
  if (state.port || state.retryTimer !== null) return;
  let opened;
  try {
    opened = api.runtime.connectNative(HOST);
  } catch (error) {
    failed(errorText(error));
    return;
  }
  state.port = opened;
  // A new host: nothing is known to be stored.
  state.awaiting = [];
  state.storedReport = null;
  state.answerCarries = false;
  opened.onMessage.addListener(onAnswer);
  opened.onDisconnect.addListener((closed) => {
    if (state.port !== opened) return;
    state.port = null;
    // Firefox names the cause on the port, Chromium in lastError.
    failed(errorText(closed?.error) || errorText(api.runtime.lastError) || "the host ended");
  });
  sendReport();
}

function failed(reason) {
  for (const timer of ["heartbeatTimer", "reportTimer", "lagTimer"]) {
    clearTimeout(state[timer]);
    state[timer] = null;
  }
  const delay = state.backoff.next();
  // Once per run of failures (and again only if the cause changes), not on every retry.
  if (state.backoff.isFirstFailure || reason !== state.lastFailure) {
    console.warn(`Ovra: cannot reach the Ovra application (${reason}); trying again in ` +
                 `${Math.round(delay / 1000)} s, then less and less often.`);
  }
  state.lastFailure = reason;
  // Without the application nothing is mixed any more: every page gets its own sound back.
  applyMixes(new Map());
  state.retryTimer = setTimeout(() => {
    state.retryTimer = null;
    connect();
  }, delay);
}

// --- events -------------------------------------------------------------------------------

api.runtime.onMessage.addListener((message, sender, sendResponse) => {
  const tabID = sender.tab?.id;
  if (typeof tabID !== "number" || !message || typeof message !== "object") return false;
  if (message.type === HELLO) {
    // A new top document: the frames of the old one are gone (their scripts said so on the
    // way out, unless the page was torn down too fast).
    if (sender.frameId === 0) state.mediaByTabFrame.delete(tabID);
    // A page (re)loaded: it starts from its own sound and gets the tab's mix, if any.
    const mix = state.currentMixes.get(tabID) ?? NO_MIX;
    state.appliedMixes.set(tabID, JSON.stringify(mix));
    sendResponse({ mix });
    return false;
  }
  if (message.type === MEDIA) {
    const frameID = sender.frameId ?? 0;
    let frames = state.mediaByTabFrame.get(tabID);
    if (!frames) state.mediaByTabFrame.set(tabID, (frames = new Map()));
    const before = frames.get(frameID);
    const playing = message.playing === true;
    const spatialized = typeof message.spatialized === "boolean" ? message.spatialized : null;
    const reach = typeof message.reach === "string" ? message.reach : null;
    // The time from which a raised `audible` flag is taken for its lag: when the media started
    // or stopped, or the last of the frame's sound stopped (a context paused by a command).
    const silenced = before?.reach !== null && reach === null;
    const same = before && before.playing === playing && !silenced;
    frames.set(frameID, { playing, spatialized, reach, changedAt: same ? before.changedAt : Date.now() });
    changed();
  }
  return false;
});

api.tabs.onUpdated.addListener((tabID, change) => {
  // A new document gets its content scripts from the manifest.
  if (change.status === "loading") state.injectedTabs.delete(tabID);
  if (change.url !== undefined || change.title !== undefined || change.audible !== undefined ||
      change.mutedInfo !== undefined || change.status !== undefined) {
    changed();
  }
});
api.tabs.onCreated.addListener(() => changed());
api.tabs.onRemoved.addListener((tabID) => {
  forgetTab(tabID);
  changed();
});
api.tabs.onReplaced?.addListener((added, removed) => {
  forgetTab(removed);
  changed();
});

api.alarms.onAlarm.addListener((alarm) => {
  if (alarm.name === WAKE_ALARM) connect();
});
// Listening for these makes the browser start the background with every launch.
api.runtime.onStartup.addListener(() => connect());
api.runtime.onInstalled.addListener(() => connect());

api.alarms.create(WAKE_ALARM, { periodInMinutes: WAKE_PERIOD_MINUTES });
connect();

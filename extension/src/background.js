// The extension's background: one native-messaging port per browser profile.  It reports the
// profile's web tabs to the Ovra application's host, hands each answer's mixes to the tabs'
// content scripts and carries out each play/pause command once.

import { Backoff } from "./backoff.js";
import { CommandLog } from "./command_log.js";
import { MIX_LIFETIME_MS, NO_MIX, answerMixes, answerCommands } from "./answer.js";
import { buildReport } from "./report.js";

const api = globalThis.browser ?? globalThis.chrome;

const HOST = "com.ovra.app";
// The host holds a profile live while its reports are younger than a few seconds, and answers
// with the mixes and commands only when asked: below 2 s keeps both within the promise of
// about 2 s even when timers run late.
const REPORT_INTERVAL_MS = 1500;
// Tab events come in bursts (a page load changes status, title and address in a row).
const CHANGE_DEBOUNCE_MS = 250;
// A host that stops answering is not fed an ever longer queue of reports.
const MAX_UNANSWERED_REPORTS = 2;
// Wakes a background that the browser stopped while it waited to retry.  Chromium allows no
// shorter period.
const WAKE_ALARM = "ovra-wake";
const WAKE_PERIOD_MINUTES = 0.5;
const PROFILE_KEY = "profile";
const COMMANDS_KEY = "commands";
const UUID_PATTERN = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;

let port = null;
let unanswered = 0;
let retryTimer = null;
let reportTimer = null;
let intervalTimer = null;
let lastFailure = null;
let lastActiveAnswer = 0;
const backoff = new Backoff();

// What each tab's content scripts say of its media, per frame: {playing, changedAt, spatialized}.
const mediaByTabFrame = new Map();
// The mix last handed to each tab, as JSON text, and the mixes of the last answer by tab number.
const appliedMixes = new Map();
let currentMixes = new Map();
// Tabs where the content script was injected after the fact (pages open before the install).
const injectedTabs = new Set();

// The profile's identity: made once, kept in local storage for the life of the profile.
let profilePromise = null;
function profile() {
  profilePromise ??= (async () => {
    const stored = (await api.storage.local.get(PROFILE_KEY))[PROFILE_KEY];
    if (typeof stored === "string" && UUID_PATTERN.test(stored)) return stored;
    const made = crypto.randomUUID();
    await api.storage.local.set({ [PROFILE_KEY]: made });
    return made;
  })();
  return profilePromise;
}

// Commands already carried out, kept in session storage so that a restarted background does not
// repeat one that is still fresh.
const sessionStorage = api.storage.session ?? null;
let commandLogPromise = null;
function commandLog() {
  commandLogPromise ??= (async () => {
    const stored = sessionStorage ? (await sessionStorage.get(COMMANDS_KEY))[COMMANDS_KEY] : undefined;
    return new CommandLog(Array.isArray(stored) ? stored : []);
  })();
  return commandLogPromise;
}

function errorText(error) {
  if (error && typeof error.message === "string") return error.message;
  return error ? String(error) : "";
}

// --- the media state of tabs --------------------------------------------------------------

function mediaOfTab(tabID) {
  const frames = mediaByTabFrame.get(tabID);
  if (!frames || frames.size === 0) return undefined;
  let playing = false;
  let changedAt = 0;
  let spatialized = null;
  for (const state of frames.values()) {
    playing ||= state.playing;
    changedAt = Math.max(changedAt, state.changedAt);
    if (typeof state.spatialized === "boolean") spatialized = (spatialized ?? true) && state.spatialized;
  }
  return { playing, changedAt, spatialized };
}

function mediaByTab() {
  const result = new Map();
  for (const tabID of mediaByTabFrame.keys()) result.set(tabID, mediaOfTab(tabID));
  return result;
}

function forgetTab(tabID) {
  mediaByTabFrame.delete(tabID);
  appliedMixes.delete(tabID);
  injectedTabs.delete(tabID);
}

// --- reports ------------------------------------------------------------------------------

async function sendReport() {
  if (!port || unanswered >= MAX_UNANSWERED_REPORTS) return;
  const [id, tabs] = await Promise.all([profile(), api.tabs.query({})]);
  if (!port) return;
  const report = buildReport(id, tabs, mediaByTab(), Date.now());
  try {
    port.postMessage(report);
    unanswered += 1;
  } catch (error) {
    // The port has just closed; its onDisconnect handles the rest.
    lastFailure ??= errorText(error);
  }
}

function reportSoon() {
  if (!port || reportTimer !== null) return;
  reportTimer = setTimeout(() => {
    reportTimer = null;
    sendReport();
  }, CHANGE_DEBOUNCE_MS);
}

// --- answers ------------------------------------------------------------------------------

async function sendToTab(tabID, message) {
  try {
    await api.tabs.sendMessage(tabID, message);
    return true;
  } catch {
    // No content script: a page that was open before the extension came.  One injection per
    // page; the next answer tries the message again.
    if (injectedTabs.has(tabID) || !api.scripting) return false;
    injectedTabs.add(tabID);
    try {
      await api.scripting.executeScript({ target: { tabId: tabID, allFrames: true }, files: ["src/content.js"] });
    } catch {
      // A page the extension may not touch.
    }
    return false;
  }
}

function applyMixes(mixes) {
  currentMixes = mixes;
  const tabs = new Set([...appliedMixes.keys(), ...mixes.keys()]);
  for (const tabID of tabs) {
    const mix = mixes.get(tabID) ?? NO_MIX;
    const text = JSON.stringify(mix);
    if (appliedMixes.get(tabID) === text) continue;
    appliedMixes.set(tabID, text);
    sendToTab(tabID, { type: "ovra-mix", mix }).then((delivered) => {
      if (!delivered && appliedMixes.get(tabID) === text) appliedMixes.delete(tabID);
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
    sendToTab(tabID, { type: "ovra-play", play });
  }
  if (!accepted) return;
  if (sessionStorage) sessionStorage.set({ [COMMANDS_KEY]: log.entries() }).catch(() => {});
  reportSoon();
}

function onAnswer(answer) {
  unanswered = Math.max(0, unanswered - 1);
  backoff.reset();
  lastFailure = null;
  const mixes = answerMixes(answer);
  if (mixes === null) {
    applyMixes(new Map());
    return;
  }
  lastActiveAnswer = Date.now();
  applyMixes(mixes);
  applyCommands(answerCommands(answer));
}

// --- the port -----------------------------------------------------------------------------

function connect() {
  if (port || retryTimer !== null) return;
  let opened;
  try {
    opened = api.runtime.connectNative(HOST);
  } catch (error) {
    failed(errorText(error));
    return;
  }
  port = opened;
  unanswered = 0;
  opened.onMessage.addListener(onAnswer);
  opened.onDisconnect.addListener((closed) => {
    if (port !== opened) return;
    port = null;
    // Firefox names the cause on the port, Chromium in lastError.
    failed(errorText(closed?.error) || errorText(api.runtime.lastError) || "the host ended");
  });
  intervalTimer ??= setInterval(tick, REPORT_INTERVAL_MS);
  sendReport();
}

function failed(reason) {
  clearInterval(intervalTimer);
  intervalTimer = null;
  clearTimeout(reportTimer);
  reportTimer = null;
  const delay = backoff.next();
  // Once per run of failures (and again only if the cause changes), not on every retry.
  if (backoff.isFirstFailure || reason !== lastFailure) {
    console.warn(`Ovra: cannot reach the Ovra application (${reason}); trying again in ` +
                 `${Math.round(delay / 1000)} s, then less and less often.`);
  }
  lastFailure = reason;
  // Without the application nothing is mixed any more: every page gets its own sound back.
  applyMixes(new Map());
  retryTimer = setTimeout(() => {
    retryTimer = null;
    connect();
  }, delay);
}

function tick() {
  // Mixes come with answers; without a fresh active one the pages return to their own sound.
  if (currentMixes.size > 0 && Date.now() - lastActiveAnswer > MIX_LIFETIME_MS) applyMixes(new Map());
  sendReport();
}

// --- events -------------------------------------------------------------------------------

api.runtime.onMessage.addListener((message, sender, sendResponse) => {
  const tabID = sender.tab?.id;
  if (typeof tabID !== "number" || !message || typeof message !== "object") return false;
  if (message.type === "ovra-hello") {
    // A new top document: the frames of the old one are gone (their scripts said so on the
    // way out, unless the page was torn down too fast).
    if (sender.frameId === 0) mediaByTabFrame.delete(tabID);
    // A page (re)loaded: it starts from its own sound and gets the tab's mix, if any.
    appliedMixes.set(tabID, JSON.stringify(currentMixes.get(tabID) ?? NO_MIX));
    sendResponse({ mix: currentMixes.get(tabID) ?? NO_MIX });
    return false;
  }
  if (message.type === "ovra-media") {
    const frameID = sender.frameId ?? 0;
    let frames = mediaByTabFrame.get(tabID);
    if (!frames) mediaByTabFrame.set(tabID, (frames = new Map()));
    const before = frames.get(frameID);
    const playing = message.playing === true;
    const spatialized = typeof message.spatialized === "boolean" ? message.spatialized : null;
    frames.set(frameID, {
      playing,
      spatialized,
      changedAt: before && before.playing === playing ? before.changedAt : Date.now(),
    });
    reportSoon();
  }
  return false;
});

api.tabs.onUpdated.addListener((tabID, change) => {
  // A new document gets its content scripts from the manifest.
  if (change.status === "loading") injectedTabs.delete(tabID);
  if (change.url !== undefined || change.title !== undefined || change.audible !== undefined ||
      change.mutedInfo !== undefined || change.status !== undefined) {
    reportSoon();
  }
});
api.tabs.onCreated.addListener(() => reportSoon());
api.tabs.onRemoved.addListener((tabID) => {
  forgetTab(tabID);
  reportSoon();
});
api.tabs.onReplaced?.addListener((added, removed) => {
  forgetTab(removed);
  reportSoon();
});

api.alarms.onAlarm.addListener((alarm) => {
  if (alarm.name === WAKE_ALARM) connect();
});
// Listening for these makes the browser start the background with every launch.
api.runtime.onStartup.addListener(() => connect());
api.runtime.onInstalled.addListener(() => connect());

api.alarms.create(WAKE_ALARM, { periodInMinutes: WAKE_PERIOD_MINUTES });
connect();

// The floor of what keeping a profile live costs: the one thing every extension of this kind must
// do.  One native-messaging port to the host, a report of the real extension's short form (the
// same fields, as many open tab numbers) every 3 s, and its answer read.  No tab listeners, no
// content scripts, no storage: whatever the real extension costs above this is its own.

import { OPEN_TAB_IDS, PROFILE } from "./settings.js";

const api = globalThis.browser ?? globalThis.chrome;
const REPORT_INTERVAL_MS = 3000;

const report = { profile: PROFILE, version: 1, tabs: [], openTabIDs: OPEN_TAB_IDS };
const port = api.runtime.connectNative("com.ovra.app");
let active = false;
port.onMessage.addListener((answer) => {
  active = answer?.active === true;
});
const timer = setInterval(() => port.postMessage(report), REPORT_INTERVAL_MS);
port.onDisconnect.addListener(() => {
  clearInterval(timer);
  console.warn(`floor: the host ended (${port.error?.message ?? api.runtime.lastError?.message ?? "no reason given"}), ` +
               `last answer ${active ? "active" : "inactive"}`);
});
port.postMessage(report);

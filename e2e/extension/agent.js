// The test's agent inside the browser.  It asks the driver's control server what to do next,
// does it through native messaging, and writes every outcome as one line "ovra-e2e <JSON>" to
// the browser's own output, which is where the driver (e2e/run_e2e.py) reads it.  The driver
// prepends `const OVRA_E2E = {role, control};` to this file when it assembles an extension.
"use strict";

const api = globalThis.browser ?? globalThis.chrome;
const HOST = "com.ovra.app";
const POLL_INTERVAL_MS = 150;

function log(record) {
  const line = "ovra-e2e " + JSON.stringify({ role: OVRA_E2E.role, ...record });
  // Firefox prints dump() on standard output; Chromium prints console.log on standard error.
  if (typeof dump === "function") {
    dump(line + "\n");
  } else {
    console.log(line);
  }
}

function errorText(error) {
  if (error && typeof error.message === "string") return error.message;
  return String(error);
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function oneShot(step) {
  try {
    const answer = await api.runtime.sendNativeMessage(HOST, step.report);
    log({ step: step.id, answer });
  } catch (error) {
    log({ step: step.id, error: errorText(error) });
  }
}

// One host serves the whole port: every report is posted at once and the answers must come back
// one per report, in the order of the reports.
function port(step) {
  return new Promise((resolve) => {
    let received = 0;
    let finished = false;
    const finish = (record) => {
      if (finished) return;
      finished = true;
      log({ step: step.id, ...record });
      resolve();
    };
    let native;
    try {
      native = api.runtime.connectNative(HOST);
    } catch (error) {
      finish({ error: errorText(error) });
      return;
    }
    native.onMessage.addListener((answer) => {
      log({ step: step.id, seq: received, answer });
      received += 1;
      if (received === step.reports.length) {
        native.disconnect();
        finish({ done: received });
      }
    });
    native.onDisconnect.addListener((p) => {
      const reason = (p && p.error) || (api.runtime.lastError ?? null);
      finish({ error: reason ? errorText(reason) : "disconnected", done: received });
    });
    for (const report of step.reports) native.postMessage(report);
  });
}

async function next() {
  const url = `${OVRA_E2E.control}/next?role=${encodeURIComponent(OVRA_E2E.role)}`;
  const reply = await fetch(url, { cache: "no-store" });
  return reply.json();
}

async function main() {
  log({ event: "ready" });
  for (;;) {
    let step = { op: "wait" };
    try {
      step = await next();
    } catch (error) {
      // The driver may not listen yet, or has already gone; keep asking.
    }
    if (step.op === "oneshot") {
      await oneShot(step);
    } else if (step.op === "port") {
      await port(step);
    } else {
      // An extension call keeps Chromium's service worker from being stopped as idle.
      await api.runtime.getPlatformInfo();
      await sleep(POLL_INTERVAL_MS);
    }
  }
}

// Listening for these makes the browser start the agent with every launch, not only the first.
api.runtime.onStartup.addListener(() => {});
api.runtime.onInstalled.addListener(() => {});
main();

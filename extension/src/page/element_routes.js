// Media elements whose mix needs Web Audio (a position, reflections, or a gain above 1) play
// through the extension's own audio context and the tab's MixOutput in it.  A browser never
// hands such an element back: closing the context leaves it silent, and no other context may
// take it.  So a routed element stays routed, at unity without a mix; the context is suspended
// (no stream at the sound server) while none of its elements plays, woken when one plays, and
// closed once every routed element is gone.

import { MixOutput, UNITY } from "./mix_output.js";
import { replaceMethod } from "./disguise.js";

// A context the browser will not start within this time is not used: its sound would be silence.
export const CONTEXT_START_TIMEOUT_MS = 1000;
// Routed elements silent this long let the context sleep.
export const SILENCE_SUSPEND_MS = 10_000;

export class ElementRoutes {
  constructor(win, wire) {
    this.win = win;
    this.wire = wire;
    this.context = null;
    this.output = null;
    this.starting = null;
    this.routed = new WeakSet();
    this.count = 0;
    this.silenceTimer = null;
    this.pageSources = new WeakSet(); // elements the page routes through a graph of its own
    const pageSources = this.pageSources;
    this.createSource = replaceMethod(win, win.AudioContext.prototype, "createMediaElementSource", (original) => ({
      createMediaElementSource(element) {
        const node = original.call(this, element);
        pageSources.add(element);
        return node;
      },
    }).createMediaElementSource);
    // Elements are counted out as they are collected; when none is left the context goes.
    this.gone = new win.FinalizationRegistry(() => {
      this.count -= 1;
      if (this.count === 0) this.close();
    });
  }

  isRouted(element) {
    return this.routed.has(element);
  }

  isPageSource(element) {
    return this.pageSources.has(element);
  }

  // True once the context runs, false if the browser will not start it yet (no user gesture).
  start() {
    this.starting ??= (async () => {
      if (!this.context) {
        try {
          this.context = new this.win.AudioContext();
        } catch {
          return false;
        }
        this.output = new MixOutput(this.context, this.wire);
        this.output.apply(UNITY);
      }
      if (this.context.state !== "running") {
        let timer;
        const timeout = new Promise((resolve) => {
          timer = this.win.setTimeout(resolve, CONTEXT_START_TIMEOUT_MS);
        });
        await Promise.race([this.context.resume().catch(() => {}), timeout]);
        this.win.clearTimeout(timer);
      }
      const running = this.context?.state === "running";
      if (!running) this.starting = null;
      return running;
    })();
    return this.starting;
  }

  // Needs a running context (start() said true).
  route(element) {
    const source = this.createSource.call(this.context, element);
    this.wire.connect(source, this.output.input);
    this.routed.add(element);
    this.count += 1;
    this.gone.register(element, null);
  }

  apply(plan) {
    this.output?.apply(plan?.kind === "graph" ? plan : UNITY);
  }

  // Called with whether a routed element plays now: the context sleeps after a silence, and
  // wakes as soon as one plays (a suspended context would play it as silence).
  sounding(playing) {
    if (!this.context || this.context.state === "closed") return;
    if (playing) {
      this.win.clearTimeout(this.silenceTimer);
      this.silenceTimer = null;
      if (this.context.state === "suspended") this.context.resume().catch(() => {});
    } else if (this.silenceTimer === null && this.context.state === "running") {
      this.silenceTimer = this.win.setTimeout(() => {
        this.silenceTimer = null;
        this.context.suspend().catch(() => {});
      }, SILENCE_SUSPEND_MS);
    }
  }

  close() {
    this.win.clearTimeout(this.silenceTimer);
    this.silenceTimer = null;
    this.context?.close().catch(() => {});
    this.context = null;
    this.output = null;
    this.starting = null;
  }
}

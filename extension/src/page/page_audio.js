// The page side, one per frame, in the page's own world: finds every sound the frame makes
// (media elements wherever they are, the page's own Web Audio), applies the tab's mix to it,
// carries out play and pause, and tells the content script what the frame sounds like.  Nothing
// is built while there is no mix: the page's sound is then exactly its own.

import { GAIN_ONLY, ISOLATED_LINK, MIX, MIXABLE, PAGE_LINK, PLAY, MEDIA, combinedReach } from "../messages.js";
import { allowsWebAudio, planFor, tabSpatialized } from "../mix_plan.js";
import { linkWorlds } from "../world_link.js";
import { ContextRoutes } from "./context_routes.js";
import { ElementRoutes } from "./element_routes.js";
import { ElementVolumes } from "./element_volume.js";
import { isMediaElement, watchMedia } from "./media_finder.js";
import { Playback } from "./playback.js";

const ELEMENT_EVENTS = ["loadstart", "emptied", "play", "pause", "ended", "volumechange"];

export class PageAudio {
  constructor(win, send) {
    this.win = win;
    this.send = send;
    this.elements = new Set();
    this.applied = new Map(); // element -> the plan in force
    this.mix = null;
    this.lastState = "";
    this.refreshing = null;
    this.contexts = new ContextRoutes(win);
    this.contexts.onChange = () => this.refreshSoon();
    this.routes = new ElementRoutes(win, this.contexts.wire);
    this.volumes = new ElementVolumes(win);
    this.playback = new Playback();
    this.onElementEvent = (event) => this.elementEvent(event.target, event.type);
  }

  start() {
    watchMedia(this.win, (element) => this.track(element));
    // Back from the back-forward cache: the content script said the page went quiet.
    this.win.addEventListener("pageshow", (event) => {
      if (!event.persisted) return;
      this.lastState = "";
      this.refreshSoon();
    });
  }

  track(element) {
    if (this.elements.has(element) || !isMediaElement(this.win, element)) return;
    this.elements.add(element);
    // On the element itself: the events of an element outside the document reach nothing else.
    for (const type of ELEMENT_EVENTS) element.addEventListener(type, this.onElementEvent);
    this.refreshSoon();
  }

  elementEvent(element, type) {
    if (type === "play") this.playback.played(element);
    if (type === "pause") this.playback.paused(element);
    if (type === "play" && this.routes.isRouted(element)) this.routes.sounding(true);
    this.refreshSoon();
  }

  soundsNow(element) {
    return !element.paused && !element.ended && !element.muted && this.volumes.pageVolume(element) > 0;
  }

  // Whether the element's sound survives Web Audio (elements the page routes itself are mixed
  // with the page's contexts).
  reachOf(element) {
    if (this.routes.isRouted(element) || this.routes.isPageSource(element)) return MIXABLE;
    const webAudio = allowsWebAudio({
      currentSrc: element.currentSrc,
      crossOrigin: element.crossOrigin,
      origin: this.win.origin,
      encrypted: element.mediaKeys !== null && element.mediaKeys !== undefined,
    });
    return webAudio ? MIXABLE : GAIN_ONLY;
  }

  // The plan for the page's contexts, and for every source that passes through a graph.
  graphPlan() {
    return planFor(this.mix, { volume: false });
  }

  planOf(element) {
    if (this.routes.isPageSource(element) || this.routes.isRouted(element)) return this.graphPlan();
    return planFor(this.mix, { webAudio: this.reachOf(element) === MIXABLE });
  }

  // Many events come in a row (a new source: loadstart, then play...): one pass after them.
  refreshSoon() {
    this.refreshing ??= Promise.resolve().then(() => this.refresh());
  }

  async refresh() {
    try {
      this.forgetGone();
      const plans = new Map([...this.elements].map((element) => [element, this.planOf(element)]));
      const needsRoute = [...plans].some(([element, plan]) => plan.kind === "graph" && !this.isGraphed(element));
      const graphRuns = needsRoute ? await this.routes.start() : true;
      for (const [element, plan] of plans) this.applyTo(element, plan, graphRuns);
      const graphPlan = this.graphPlan();
      this.routes.apply(graphPlan);
      this.contexts.apply(graphPlan.kind === "graph" ? graphPlan : null);
      this.routes.sounding([...this.elements].some((element) => this.routes.isRouted(element) && this.soundsNow(element)));
      this.report();
    } finally {
      this.refreshing = null;
    }
  }

  // Already in a graph: the extension's own, or the page's (which its contexts' mix covers).
  isGraphed(element) {
    return this.routes.isRouted(element) || this.routes.isPageSource(element);
  }

  applyTo(element, plan, graphRuns) {
    if (plan.kind === "graph" && !this.isGraphed(element)) {
      if (graphRuns) {
        try {
          this.routes.route(element);
        } catch {
          plan = planFor(this.mix, { webAudio: false });
        }
      } else {
        // Not allowed to start a context yet (no user gesture): the volume carries the gain
        // until the next change tries again.
        plan = planFor(this.mix, { webAudio: false });
      }
    }
    this.volumes.setFactor(element, plan.kind === "volume" ? plan.volume : 1);
    this.applied.set(element, plan);
  }

  // Forgotten once out of the document and quiet, unless a pause command is holding it (an
  // element made with new Audio() is never in the document); a routed one stays routed if it
  // returns.
  forgetGone() {
    for (const element of this.elements) {
      if (!element.isConnected && element.paused && !this.playback.holds(element)) {
        this.volumes.setFactor(element, 1);
        this.elements.delete(element);
        this.applied.delete(element);
        this.playback.forget(element);
        for (const type of ELEMENT_EVENTS) element.removeEventListener(type, this.onElementEvent);
      }
    }
  }

  report() {
    const sounding = [...this.elements].filter((element) => this.soundsNow(element));
    const contexts = this.contexts.sounding();
    const graphPlan = this.graphPlan();
    const plans = [...sounding.map((element) => this.applied.get(element) ?? planFor(null)), ...contexts.map(() => graphPlan)];
    const reaches = [...sounding.map((element) => this.reachOf(element)), ...contexts.map(() => MIXABLE)];
    const state = {
      playing: sounding.length > 0,
      spatialized: tabSpatialized(plans),
      reach: combinedReach(reaches),
    };
    const text = JSON.stringify(state);
    if (text === this.lastState) return;
    this.lastState = text;
    this.send({ type: MEDIA, ...state });
  }

  receive(message) {
    if (message.type === MIX) {
      this.mix = message.mix ?? null;
      this.refreshSoon();
    } else if (message.type === PLAY && typeof message.play === "boolean") {
      if (message.play) {
        this.playback.resume(this.contexts);
      } else {
        this.playback.pause([...this.elements].filter((element) => this.soundsNow(element)), this.contexts);
      }
      this.refreshSoon();
    }
  }
}

// Runs once per document: the background injects it only where the content script, which comes
// with it, did not answer.  (A mark left on the page to say so would tell the page that the
// extension is there.)
export function startPageAudio(win) {
  let page = null;
  const send = linkWorlds(win, PAGE_LINK, ISOLATED_LINK, (message) => page?.receive(message));
  page = new PageAudio(win, send);
  page.start();
}

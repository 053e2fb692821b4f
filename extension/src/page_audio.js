// The page side, one per frame: finds the frame's media elements, applies the tab's mix to them
// and carries out play/pause commands.  An element goes through Web Audio only when a mix needs
// it and the element's sound survives the trip; once routed it stays routed (an element cannot
// leave its source node), so "no mix" is then a graph at unity.

import { allowsWebAudio, planFor, tabSpatialized } from "./mix_plan.js";

// HRTF renders all three coordinates (left-right, up-down, front-back) for a listener on
// headphones; equal-power panning would keep only left-right and drop y and z.
const PANNING_MODEL = "HRTF";
// Loudness is the application's, through `gain`: the panner gives direction only, so that
// distance is not counted twice.
const PANNER_OPTIONS = { panningModel: PANNING_MODEL, distanceModel: "inverse", refDistance: 1, rolloffFactor: 0 };
// New values glide over this time constant instead of clicking.
const GLIDE_SECONDS = 0.02;
// A context the browser will not start within this time is not used: its sound would be silence.
const CONTEXT_START_TIMEOUT_MS = 1000;
// Early reflections: a handful of discrete echoes of a mid-sized room, [seconds, left, right],
// differing between the ears so that they widen rather than colour the sound.
const REFLECTION_TAPS = [
  [0.0071, 0.50, 0.32],
  [0.0113, 0.30, 0.46],
  [0.0167, 0.38, 0.22],
  [0.0229, 0.18, 0.30],
  [0.0311, 0.22, 0.14],
  [0.0397, 0.10, 0.16],
  [0.0523, 0.08, 0.05],
];
const REFLECTION_LENGTH_SECONDS = 0.06;
// timeupdate keeps coming while media plays: it finds an element whose play event came before
// this script was ready.
const MEDIA_EVENTS = ["loadstart", "emptied", "play", "pause", "ended", "volumechange", "timeupdate"];

function isMediaElement(node) {
  return (node?.localName === "audio" || node?.localName === "video") && typeof node.pause === "function";
}

function clampVolume(value) {
  return Math.min(1, Math.max(0, value));
}

export function start(api, hello) {
  const elements = new Set();
  const routes = new WeakMap();      // element -> its nodes, once routed through Web Audio
  const volumes = new Map();         // element -> {base, factor, set} while its volume is ours
  const applied = new Map();         // element -> the plan in force
  const pausedByCommand = new Set();
  let pausedByPage = null;
  let mix = null;
  let mixReceived = false;
  let context = null;
  let contextStarting = null;
  let reflections = null;
  let lastState = "";

  // --- what the tab is told ---------------------------------------------------------------

  function pageVolume(element) {
    return volumes.get(element)?.base ?? element.volume;
  }

  function soundsNow(element) {
    return !element.paused && !element.ended && !element.muted && pageVolume(element) > 0;
  }

  function report() {
    for (const element of elements) {
      // Forgotten once gone and quiet; a route, kept apart, survives a return.
      if (!element.isConnected && element.paused) {
        elements.delete(element);
        applied.delete(element);
        pausedByCommand.delete(element);
      }
    }
    const sounding = [...elements].filter(soundsNow);
    const state = {
      playing: sounding.length > 0,
      spatialized: tabSpatialized(sounding.map((element) => applied.get(element) ?? planFor(null, false))),
    };
    const text = JSON.stringify(state);
    if (text === lastState) return;
    lastState = text;
    api.runtime.sendMessage({ type: "ovra-media", ...state }).catch(() => {});
  }

  // --- Web Audio --------------------------------------------------------------------------

  function startContext() {
    contextStarting ??= (async () => {
      if (!context) {
        try {
          context = new AudioContext();
        } catch {
          return false;
        }
        // A context that starts late (a slow device, a later user gesture) takes over from the
        // elements' volumes; one that stops is asked to go on, since routed media would be silent.
        context.addEventListener("statechange", () => {
          if (context.state === "running") {
            if (mix !== null) applyAll();
          } else if (context.state !== "closed") {
            context.resume().catch(() => {});
          }
        });
      }
      if (context.state !== "running") {
        let timer;
        const timeout = new Promise((resolve) => { timer = setTimeout(resolve, CONTEXT_START_TIMEOUT_MS); });
        await Promise.race([context.resume().catch(() => {}), timeout]);
        clearTimeout(timer);
      }
      const running = context.state === "running";
      // Not allowed to start yet (no user gesture): try again with the next change.
      if (!running) contextStarting = null;
      return running;
    })();
    return contextStarting;
  }

  function reflectionsInput() {
    if (reflections) return reflections;
    const length = Math.ceil(REFLECTION_LENGTH_SECONDS * context.sampleRate);
    const impulse = context.createBuffer(2, length, context.sampleRate);
    for (const [seconds, left, right] of REFLECTION_TAPS) {
      const at = Math.round(seconds * context.sampleRate);
      impulse.getChannelData(0)[at] = left;
      impulse.getChannelData(1)[at] = right;
    }
    reflections = new ConvolverNode(context, { buffer: impulse, disableNormalization: true });
    reflections.connect(context.destination);
    return reflections;
  }

  function makeRoute(element) {
    const source = context.createMediaElementSource(element);
    const gain = new GainNode(context);
    const panner = new PannerNode(context, PANNER_OPTIONS);
    const send = new GainNode(context, { gain: 0 });
    source.connect(gain);
    panner.connect(context.destination);
    panner.connect(send);
    send.connect(reflectionsInput());
    const route = { gain, panner, send, spatial: null };
    routes.set(element, route);
    return route;
  }

  function setRoute(route, plan) {
    const graph = plan.kind === "graph";
    const now = context.currentTime;
    route.gain.gain.setTargetAtTime(graph ? plan.gain : 1, now, GLIDE_SECONDS);
    route.send.gain.setTargetAtTime(graph ? plan.reflections : 0, now, GLIDE_SECONDS);
    const spatial = graph && plan.spatial;
    if (route.spatial !== spatial) {
      route.gain.disconnect();
      if (spatial) {
        route.gain.connect(route.panner);
      } else {
        route.gain.connect(context.destination);
        route.gain.connect(route.send);
      }
      route.spatial = spatial;
    }
    if (spatial) {
      route.panner.positionX.setTargetAtTime(plan.position.x, now, GLIDE_SECONDS);
      route.panner.positionY.setTargetAtTime(plan.position.y, now, GLIDE_SECONDS);
      route.panner.positionZ.setTargetAtTime(plan.position.z, now, GLIDE_SECONDS);
    }
  }

  // --- the element's own volume -----------------------------------------------------------

  function setVolume(element, factor) {
    const record = volumes.get(element) ?? { base: element.volume };
    record.factor = factor;
    record.set = clampVolume(record.base * factor);
    volumes.set(element, record);
    if (element.volume !== record.set) element.volume = record.set;
  }

  function restoreVolume(element) {
    const record = volumes.get(element);
    if (!record) return;
    volumes.delete(element);
    element.volume = record.base;
  }

  // The page changed the volume of an element whose volume is ours: its new volume is the
  // page's, and the mix applies on top of it.
  function volumeChanged(element) {
    const record = volumes.get(element);
    if (!record || element.volume === record.set) return;
    record.base = element.volume;
    setVolume(element, record.factor);
  }

  // --- applying the mix -------------------------------------------------------------------

  function planOf(element, graphAvailable) {
    const webAudio = graphAvailable && allowsWebAudio({
      currentSrc: element.currentSrc,
      crossOrigin: element.crossOrigin,
      origin: globalThis.origin,
    });
    return planFor(mix, webAudio);
  }

  function applyTo(element, graphAvailable) {
    const route = routes.get(element);
    if (route) {
      // Routed for good: the graph carries the mix, or plays at unity without one.
      const plan = planOf(element, true);
      restoreVolume(element);
      setRoute(route, plan);
      applied.set(element, plan.kind === "graph" ? plan : planFor(null, false));
      return;
    }
    let plan = planOf(element, graphAvailable);
    if (plan.kind === "graph") {
      try {
        setRoute(makeRoute(element), plan);
      } catch {
        // Already the source of another graph (the page's own): its volume is what is left.
        plan = planOf(element, false);
      }
    }
    if (plan.kind === "volume") {
      setVolume(element, plan.volume);
    } else {
      restoreVolume(element);
    }
    applied.set(element, plan);
  }

  async function applyAll() {
    const needsGraph = [...elements].some((element) => !routes.has(element) && planOf(element, true).kind === "graph");
    const graphAvailable = needsGraph ? await startContext() : context?.state === "running";
    for (const element of elements) applyTo(element, graphAvailable);
    report();
  }

  // --- commands ---------------------------------------------------------------------------

  function pauseAll() {
    for (const element of elements) {
      if (element.paused) continue;
      pausedByCommand.add(element);
      element.pause();
    }
  }

  // Resumes what the command paused; without that, what the page last paused (the application
  // asking a paused tab to play).
  function resume() {
    let targets = [...pausedByCommand];
    if (targets.length === 0 && pausedByPage?.paused && pausedByPage.isConnected) targets = [pausedByPage];
    pausedByCommand.clear();
    for (const element of targets) element.play().catch(() => {});
  }

  // --- events -----------------------------------------------------------------------------

  function track(element) {
    if (elements.has(element)) return false;
    elements.add(element);
    return true;
  }

  function onMediaEvent(event) {
    const element = event.target;
    if (!isMediaElement(element)) return;
    const isNew = track(element);
    if (event.type === "timeupdate" && !isNew) return;
    switch (event.type) {
      case "play":
        pausedByCommand.delete(element);
        break;
      case "pause":
        // The end of the media pauses it too; that is no pause to undo.
        if (!pausedByCommand.has(element) && !element.ended) pausedByPage = element;
        break;
      case "volumechange":
        volumeChanged(element);
        break;
      default:
        break;
    }
    // A new element, or a new source (which may come from another origin), is planned afresh.
    if (mix !== null && (isNew || event.type === "loadstart" || event.type === "emptied")) {
      applyAll();
    } else {
      report();
    }
  }

  // Media events do not bubble, but they pass the document on their way down.
  for (const type of MEDIA_EVENTS) document.addEventListener(type, onMediaEvent, true);
  function scan() {
    let found = false;
    for (const element of document.querySelectorAll("audio, video")) found = track(element) || found;
    if (found && mix !== null) applyAll();
    else if (found) report();
  }
  scan();
  document.addEventListener("DOMContentLoaded", scan);

  api.runtime.onMessage.addListener((message, sender, sendResponse) => {
    if (!message || typeof message !== "object") return false;
    if (message.type === "ovra-mix") {
      mix = message.mix ?? null;
      mixReceived = true;
      applyAll();
    } else if (message.type === "ovra-play" && typeof message.play === "boolean") {
      if (message.play) resume();
      else pauseAll();
    } else {
      return false;
    }
    // An answer tells the background that a content script received it; without one the
    // message could count as undelivered.
    sendResponse(true);
    return false;
  });

  // Leaving the page (or entering the back-forward cache): its sound stops with it.
  globalThis.addEventListener("pagehide", () => {
    lastState = "";
    api.runtime.sendMessage({ type: "ovra-media", playing: false, spatialized: null }).catch(() => {});
  });
  globalThis.addEventListener("pageshow", (event) => {
    if (event.persisted) report();
  });

  hello.then((reply) => {
    // A mix that came while the greeting was on its way is newer than the greeting's.
    if (!mixReceived && reply && typeof reply === "object" && reply.mix !== undefined && reply.mix !== null) {
      mix = reply.mix;
      applyAll();
    } else {
      report();
    }
  });
}

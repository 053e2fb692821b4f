// What a mix does to one media element.  A mix travels unchecked from the application, so every
// value is bounded here before it reaches the page's audio.

// About +18 dB: louder than any sensible mix, short of what could hurt a listener.
export const MAX_GAIN = 8;
// Positions are metres from the listener; beyond this the panner's direction no longer changes.
export const MAX_DISTANCE = 1000;
// The reflections send is a level beside the direct sound, never above it.
export const MAX_REFLECTIONS = 1;

function bounded(value, low, high, fallback) {
  if (typeof value !== "number" || !Number.isFinite(value)) return fallback;
  return Math.min(high, Math.max(low, value));
}

// Whether an element's sound survives Web Audio.  Media from another origin that was not
// fetched with CORS comes out of a MediaElementAudioSourceNode as silence, so such an element
// may only be changed through its own volume.  `currentSrc` is empty for a stream (srcObject),
// which Web Audio plays as it is.  A same-origin address that redirects elsewhere cannot be
// seen from here; that case stays a known gap.
export function allowsWebAudio({ currentSrc, crossOrigin, origin, encrypted = false }) {
  // Protected media comes out of Web Audio as silence, whatever its origin.
  if (encrypted) return false;
  if (!currentSrc) return true;
  // A CORS request that failed would have left nothing to play.
  if (crossOrigin !== null && crossOrigin !== undefined) return true;
  let url;
  try {
    url = new URL(currentSrc);
  } catch {
    return false;
  }
  if (url.protocol === "blob:") {
    // A blob address names the origin that made it: "blob:https://site.example/uuid".
    try {
      return new URL(url.pathname).origin === origin;
    } catch {
      return false;
    }
  }
  // data: addresses are treated differently across browsers; the element's volume is safe.
  if (url.protocol !== "http:" && url.protocol !== "https:") return false;
  return url.origin === origin;
}

// The mix as the page will apply it, or null for none.
export function normalizeMix(mix) {
  if (mix === null || typeof mix !== "object") return null;
  const result = {
    gain: bounded(mix.gain, 0, MAX_GAIN, 1),
    spatial: mix.spatial === true,
    x: bounded(mix.x, -MAX_DISTANCE, MAX_DISTANCE, 0),
    y: bounded(mix.y, -MAX_DISTANCE, MAX_DISTANCE, 0),
    z: bounded(mix.z, -MAX_DISTANCE, MAX_DISTANCE, 0),
    reflections: bounded(mix.earlyReflections, 0, MAX_REFLECTIONS, 0),
  };
  return result;
}

function isNeutral(mix) {
  return mix.gain === 1 && !mix.spatial && mix.reflections === 0;
}

// The plan for one source of sound:
//   {kind: "untouched"}                       the page's own sound (a routed source plays at unity)
//   {kind: "volume", volume}                  the element's volume times `volume`; no spatial processing
//   {kind: "graph", gain, spatial, position, reflections}
// and `spatialized`, whether the source's sound will come from the mix's position.  `webAudio`:
// the source's sound survives Web Audio; `volume`: it has a volume of its own (a media element
// not yet routed).  A gain of at most 1 alone goes through the element's volume: no audio graph,
// no sound-server stream, and the element can be given back, which a routed one never can.
export function planFor(mix, { webAudio = true, volume = true } = {}) {
  const normalized = normalizeMix(mix);
  if (normalized === null || isNeutral(normalized)) return { kind: "untouched", spatialized: false };
  const gainAlone = !normalized.spatial && normalized.reflections === 0 && normalized.gain <= 1;
  if (volume && (gainAlone || !webAudio)) {
    // An element's volume cannot go above 1: a louder mix leaves it as loud as it was.
    return { kind: "volume", volume: Math.min(1, normalized.gain), spatialized: false };
  }
  return {
    kind: "graph",
    gain: normalized.gain,
    spatial: normalized.spatial,
    position: { x: normalized.x, y: normalized.y, z: normalized.z },
    reflections: normalized.reflections,
    spatialized: normalized.spatial,
  };
}

// A tab is spatialized when every source that plays is: one that cannot be would still be
// heard from the front.  Null when nothing plays, so that the report says nothing.
export function tabSpatialized(plans) {
  if (plans.length === 0) return null;
  return plans.every((plan) => plan.spatialized);
}

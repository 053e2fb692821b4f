// The names of every message the extension's parts exchange, in one place.

// Between a frame's content script and the background (runtime messages).
export const HELLO = "ovra-hello";   // a frame starts; the answer carries the tab's mix
export const MEDIA = "ovra-media";   // the frame's sound: {playing, spatialized, reach}
export const MIX = "ovra-mix";       // the tab's mix, or null for none
export const PLAY = "ovra-play";     // a play (true) or pause (false) command

// Between a frame's content script and its page-world script, which find each other once, at the
// start of the document before any script of the page runs, and then talk over a private port.
export const PAGE_LINK = "ovra-page-link";
export const ISOLATED_LINK = "ovra-isolated-link";

// What a frame can do with the sound it makes now (MEDIA's `reach`), and in a report a playing
// tab's `route`: mixable (gain and position apply), gain-only (only a gain of at most 1, through
// an element's own volume: media from another origin without CORS, or protected media), or
// uncontrolled (sound that no script of the extension reaches: a page it may not run in, speech
// synthesis, a frame it could not start in).
export const MIXABLE = "mixable";
export const GAIN_ONLY = "gain-only";
export const UNCONTROLLED = "uncontrolled";

// The reach of several sources or frames together: the least of them, or null for none.
export function combinedReach(reaches) {
  if (reaches.includes(GAIN_ONLY)) return GAIN_ONLY;
  return reaches.includes(MIXABLE) ? MIXABLE : null;
}

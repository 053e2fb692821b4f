// Finds every media element of the frame and tells `found(element, eventType)` of it and of
// each of its media events: those in the document (their events pass the document on the way
// down), those in shadow roots, closed ones included (their events stop at the root, so each
// new root gets the same listeners), and those never put in the document (new Audio()), which
// are known from the moment the page plays them.

import { replaceMethod } from "./disguise.js";

// timeupdate keeps coming while media plays: it finds an element whose play event came before
// this script was ready.
export const MEDIA_EVENTS = ["loadstart", "emptied", "play", "pause", "ended", "volumechange", "timeupdate"];

export function isMediaElement(win, node) {
  return node instanceof win.HTMLMediaElement;
}

export function watchMedia(win, found) {
  const listener = (event) => {
    if (isMediaElement(win, event.target)) found(event.target, event.type);
  };
  const listen = (root) => {
    for (const type of MEDIA_EVENTS) root.addEventListener(type, listener, true);
  };
  listen(win.document);
  replaceMethod(win, win.Element.prototype, "attachShadow", (original) => ({
    attachShadow() {
      const root = original.apply(this, arguments);
      listen(root);
      return root;
    },
  }).attachShadow);
  replaceMethod(win, win.HTMLMediaElement.prototype, "play", (original) => ({
    play() {
      found(this, "play-called");
      return original.apply(this, arguments);
    },
  }).play);

  const scan = () => {
    for (const element of win.document.querySelectorAll("audio, video")) found(element, "scan");
  };
  scan();
  win.document.addEventListener("DOMContentLoaded", scan);
}

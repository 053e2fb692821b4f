// Finds every media element of the frame and tells `found(element, eventType)` of it and of
// each of its media events: those in the document (their events pass the document on the way
// down), those in shadow roots, closed ones included (their events stop at the root, so each
// new root gets the same listeners), and those never put in the document (new Audio()), which
// are known from the moment the page plays them.

import { replaceMethod } from "./disguise.js";

// Not timeupdate: it comes about four times a second from every element that plays, a cost in
// every tab with sound, and finds nothing the others miss.  This script is listening before the
// page's first script runs, so every play event passes it; started later (a page open before
// the install), it finds the document's elements by its scan, and an element outside the
// document sends no event through the document anyway.
export const MEDIA_EVENTS = ["loadstart", "emptied", "play", "pause", "ended", "volumechange"];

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

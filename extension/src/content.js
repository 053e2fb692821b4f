// The content script, in every frame of a web page, in the extension's world: the go-between of
// the background and the frame's page-world script, which does the work where the page's own
// objects are.  What the page world says is outside input (the page could speak on its line),
// so only the known form of a media state is passed on.

import { GAIN_ONLY, HELLO, ISOLATED_LINK, MEDIA, MIX, MIXABLE, PAGE_LINK, PLAY } from "./messages.js";
import { linkWorlds } from "./world_link.js";

const REACHES = new Set([MIXABLE, GAIN_ONLY]);

export function mediaState(message) {
  return {
    playing: message.playing === true,
    spatialized: typeof message.spatialized === "boolean" ? message.spatialized : null,
    reach: REACHES.has(message.reach) ? message.reach : null,
  };
}

export function startContent(win, api) {
  // The script may arrive twice: from the manifest, and injected into a page that was open
  // before the extension was installed.  (A mark in this world; the page cannot see it.)
  const started = Symbol.for("ovra.content");
  if (win[started]) return;
  win[started] = true;
  const toBackground = (message) => api.runtime.sendMessage(message).catch(() => null);
  // Said first, so that a top document announces itself before its frames.
  const hello = toBackground({ type: HELLO });
  const toPage = linkWorlds(win, ISOLATED_LINK, PAGE_LINK, (message) => {
    if (message.type === MEDIA) toBackground({ type: MEDIA, ...mediaState(message) });
  });
  let mixReceived = false;

  api.runtime.onMessage.addListener((message, sender, sendResponse) => {
    if (!message || typeof message !== "object") return false;
    if (message.type === MIX) {
      mixReceived = true;
      toPage({ type: MIX, mix: message.mix ?? null });
    } else if (message.type === PLAY && typeof message.play === "boolean") {
      toPage({ type: PLAY, play: message.play });
    } else {
      return false;
    }
    // An answer tells the background that a content script received it; without one the
    // message could count as undelivered.
    sendResponse(true);
    return false;
  });

  hello.then((reply) => {
    // A mix that came while the greeting was on its way is newer than the greeting's.
    if (!mixReceived && reply && typeof reply === "object" && reply.mix !== undefined && reply.mix !== null) {
      toPage({ type: MIX, mix: reply.mix });
    }
  });

  // Leaving the page (or entering the back-forward cache): its sound stops with it.
  win.addEventListener("pagehide", () => {
    toBackground({ type: MEDIA, playing: false, spatialized: null, reach: null });
  });
}

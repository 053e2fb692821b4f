// Starts the page side of the extension in every frame of a web page.  A content script cannot
// be a module, so this one imports the module that does the work and hands it the extension API.
(() => {
  "use strict";
  // The script may arrive twice: from the manifest, and injected into a page that was open
  // before the extension was installed.
  const started = Symbol.for("ovra.page-audio");
  if (globalThis[started]) return;
  globalThis[started] = true;

  const api = globalThis.browser ?? globalThis.chrome;
  // Said first, before any import, so that a top document announces itself before its frames.
  const hello = api.runtime.sendMessage({ type: "ovra-hello" }).catch(() => null);
  import(api.runtime.getURL("src/page_audio.js"))
    .then((module) => module.start(api, hello))
    .catch((error) => console.warn(`Ovra: the page's audio control did not start (${error?.message ?? error})`));
})();

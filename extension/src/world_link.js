// The private line between a frame's content script (the extension's world) and its page-world
// script.  Both start at the top of the document, before any script of the page.  Each listens
// for the other's greeting and then sends its own, carrying one end of a new message channel:
// whichever starts second reaches the first, which takes that end and says so by cancelling the
// greeting.  Both then stop listening, so the greetings were over before the page could listen
// or forge one.  Messages are JSON texts, which cross between the worlds of every browser as
// they are.

export function linkWorlds(win, ownGreeting, otherGreeting, receive) {
  const channel = new win.MessageChannel();
  let port = null;
  const queued = [];
  const use = (linked) => {
    port = linked;
    port.onmessage = (event) => {
      if (typeof event.data !== "string") return;
      let message;
      try {
        message = JSON.parse(event.data);
      } catch {
        return;
      }
      if (message && typeof message === "object") receive(message);
    };
    for (const text of queued.splice(0)) port.postMessage(text);
  };
  const greeted = (event) => {
    const linked = event.ports?.[0];
    if (port || !linked) return;
    event.preventDefault();
    win.removeEventListener(otherGreeting, greeted, true);
    use(linked);
  };
  win.addEventListener(otherGreeting, greeted, true);
  const greeting = new win.MessageEvent(ownGreeting, { cancelable: true, ports: [channel.port2] });
  if (!win.dispatchEvent(greeting)) {
    win.removeEventListener(otherGreeting, greeted, true);
    use(channel.port1);
  }
  return (message) => {
    const text = JSON.stringify(message);
    if (port) port.postMessage(text);
    else queued.push(text);
  };
}

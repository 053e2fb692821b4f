// A small stand-in for the page world the page-side modules run in: media elements, Web Audio
// nodes that remember their connections, a document, shadow roots and a manual clock.  Each
// call of fakePage() makes a fresh "realm" with prototypes of its own to hook.

class Events {
  constructor() {
    this.listeners = new Map();
  }

  addEventListener(type, listener, capture) {
    if (!this.listeners.has(type)) this.listeners.set(type, []);
    this.listeners.get(type).push({ listener, capture: Boolean(capture) });
  }

  removeEventListener(type, listener) {
    const list = this.listeners.get(type) ?? [];
    this.listeners.set(type, list.filter((entry) => entry.listener !== listener));
  }

  listen(type, event) {
    for (const { listener } of [...(this.listeners.get(type) ?? [])]) listener(event);
  }
}

export function fakePage({ origin = "https://site.example" } = {}) {
  const timers = new Map();
  let now = 0;
  let nextTimer = 1;
  const contexts = [];

  class AudioParam {
    constructor(value) {
      this.value = value;
    }

    setTargetAtTime(value) {
      this.value = value;
    }
  }

  class AudioNode {
    constructor(context, type) {
      this.context = context;
      this.type = type;
      this.edges = [];  // [target, output]
    }

    connect(target, output = 0, input = 0) {
      if (input !== 0 && target.type === "destination") throw new RangeError("IndexSizeError");
      this.edges.push([target, output]);
      return target;
    }

    disconnect(target, output) {
      if (target === undefined) this.edges = [];
      else if (typeof target === "number") this.edges = this.edges.filter(([, o]) => o !== target);
      else {
        const before = this.edges.length;
        this.edges = this.edges.filter(([t, o]) => !(t === target && (output === undefined || o === output)));
        if (this.edges.length === before) throw new Error("InvalidAccessError: not connected");
      }
    }
  }

  class AudioContext extends Events {
    constructor() {
      super();
      this.state = "running";
      this.destination = new AudioNode(this, "destination");
      this.currentTime = 0;
      this.sampleRate = 48000;
      contexts.push(this);
    }

    createGain() {
      return Object.assign(new AudioNode(this, "gain"), { gain: new AudioParam(1) });
    }

    createPanner() {
      const node = new AudioNode(this, "panner");
      return Object.assign(node, { positionX: new AudioParam(0), positionY: new AudioParam(0), positionZ: new AudioParam(0) });
    }

    createConvolver() {
      return new AudioNode(this, "convolver");
    }

    createBuffer(channels, length) {
      const data = Array.from({ length: channels }, () => new Float32Array(length));
      return { getChannelData: (i) => data[i] };
    }

    createMediaElementSource(element) {
      if (element.capturedBy) throw new Error("InvalidStateError");
      element.capturedBy = this;
      return new AudioNode(this, "element-source");
    }

    async suspend() {
      this.state = "suspended";
    }

    async resume() {
      if (this.state !== "closed") this.state = "running";
    }

    async close() {
      this.state = "closed";
    }
  }

  class Element extends Events {
    attachShadow() {
      const root = new Events();
      root.host = this;
      return root;
    }
  }

  class HTMLMediaElement extends Element {
    constructor(src = `${origin}/a.wav`) {
      super();
      this.localName = "audio";
      this.paused = true;
      this.ended = false;
      this.muted = false;
      this.currentSrc = src;
      this.crossOrigin = null;
      this.mediaKeys = null;
      this.isConnected = false;
      this.realVolume = 1;
      this.shadowHost = null;
    }

    dispatch(type) {
      const event = { type, target: this };
      // Media events do not bubble: they reach the root the element lives in, and the element.
      const root = this.shadowHost ?? (this.isConnected ? page.document : null);
      root?.listen(type, event);
      this.listen(type, event);
    }

    play() {
      this.paused = false;
      this.dispatch("play");
      return Promise.resolve();
    }

    pause() {
      this.paused = true;
      this.dispatch("pause");
    }
  }
  Object.defineProperty(HTMLMediaElement.prototype, "volume", {
    configurable: true,
    enumerable: true,
    get() {
      return this.realVolume;
    },
    set(value) {
      const number = Number(value);
      if (!(number >= 0 && number <= 1)) throw new RangeError("IndexSizeError: volume out of range");
      this.realVolume = number;
    },
  });

  class Document extends Events {
    constructor() {
      super();
      this.elements = [];
    }

    querySelectorAll() {
      return this.elements.filter((element) => element.isConnected);
    }
  }

  const page = {
    origin,
    document: new Document(),
    AudioContext,
    AudioNode,
    Element,
    HTMLMediaElement,
    Function,
    FinalizationRegistry,
    contexts,
    setTimeout(fn, ms) {
      const id = nextTimer++;
      timers.set(id, { at: now + ms, fn });
      return id;
    },
    clearTimeout(id) {
      timers.delete(id);
    },
    advance(ms) {
      now += ms;
      for (const [id, timer] of [...timers]) {
        if (timer.at <= now) {
          timers.delete(id);
          timer.fn();
        }
      }
    },
    addEventListener() {},
    // An element in the document, playing.
    playingElement(src) {
      const element = new HTMLMediaElement(src);
      element.isConnected = true;
      page.document.elements.push(element);
      element.play();
      return element;
    },
  };
  return page;
}

// Whatever promise chains are waiting, run them.
export async function settle() {
  for (let i = 0; i < 10; i += 1) await new Promise((resolve) => setImmediate(resolve));
}

// The node types that a node's sound passes on its way to the context's output.
export function pathOf(node) {
  const path = [node.type];
  let at = node;
  while (at.edges.length > 0) {
    at = at.edges[0][0];
    path.push(at.type);
  }
  return path.join(" -> ");
}

// The page's own Web Audio.  Every connection a page makes to an audio context's destination is
// noted (the page's code runs with these hooks from its first line).  While the tab has a mix,
// those connections run into the tab's MixOutput in that context instead, and when the mix goes
// they run straight to the destination again: the graph is taken down and nothing of it stays.
// The page reads back what it always did: connect returns the node it was given, and
// disconnecting the destination disconnects whatever the connection runs into now.

import { replaceMethod } from "./disguise.js";
import { MixOutput } from "./mix_output.js";

export class ContextRoutes {
  constructor(win) {
    this.win = win;
    this.links = new Map();    // context -> Map(node -> Set of its outputs connected to the destination)
    this.outputs = new Map();  // context -> its MixOutput while routed
    this.plan = null;          // the graph plan in force, or null
    this.suspendedByCommand = new Set();
    this.onChange = () => {};
    const proto = win.AudioNode.prototype;
    const routes = this;
    const connect = replaceMethod(win, proto, "connect", (original) => ({
      connect(target, output = 0, input = 0) {
        if (!routes.isDestinationOf(this, target) || input !== 0) return original.apply(this, arguments);
        const routed = routes.outputs.get(this.context);
        original.call(this, routed ? routed.input : target, output);
        routes.remember(this, output);
        return target;
      },
    }).connect);
    const disconnect = replaceMethod(win, proto, "disconnect", (original) => ({
      disconnect(target, ...rest) {
        const routed = routes.outputs.get(this.context);
        if (routed && routes.isDestinationOf(this, target)) {
          original.call(this, routed.input, ...rest.slice(0, 1));
        } else {
          original.apply(this, arguments);
        }
        routes.forget(this, target, rest[0]);
      },
    }).disconnect);
    // The extension's own wiring, past the hooks.
    this.wire = {
      connect: (from, to, output = 0) => connect.call(from, to, output),
      disconnect: (from, ...args) => disconnect.call(from, ...args),
    };
  }

  isDestinationOf(node, target) {
    const context = node.context;
    return target !== undefined && target !== null && context !== undefined && target === context.destination &&
      context instanceof this.win.AudioContext;
  }

  remember(node, output) {
    const context = node.context;
    let nodes = this.links.get(context);
    if (!nodes) {
      this.links.set(context, (nodes = new Map()));
      context.addEventListener("statechange", () => {
        if (context.state === "closed") this.drop(context);
        this.onChange();
      });
    }
    if (!nodes.has(node)) nodes.set(node, new Set());
    nodes.get(node).add(Number(output));
    if (this.plan && !this.outputs.has(context)) this.route(context);
    this.onChange();
  }

  // After node.disconnect(...args): which of its noted connections are gone.
  forget(node, target, output) {
    const nodes = this.links.get(node.context);
    const links = nodes?.get(node);
    if (!links) return;
    if (target === undefined) {
      nodes.delete(node);
    } else if (typeof target === "number") {
      links.delete(target);
    } else if (this.isDestinationOf(node, target)) {
      if (typeof output === "number") links.delete(output);
      else links.clear();
    }
    if (links.size === 0) nodes.delete(node);
    this.onChange();
  }

  drop(context) {
    this.outputs.get(context)?.release();
    this.outputs.delete(context);
    this.links.delete(context);
    this.suspendedByCommand.delete(context);
  }

  // Moves the context's noted connections from its destination to a new MixOutput, or back.
  route(context) {
    const output = new MixOutput(context, this.wire);
    output.apply(this.plan);
    for (const [node, outputs] of this.links.get(context) ?? []) {
      for (const from of outputs) {
        this.wire.disconnect(node, context.destination, from);
        this.wire.connect(node, output.input, from);
      }
    }
    this.outputs.set(context, output);
  }

  unroute(context) {
    const output = this.outputs.get(context);
    this.outputs.delete(context);
    for (const [node, outputs] of this.links.get(context) ?? []) {
      for (const from of outputs) {
        this.wire.disconnect(node, output.input, from);
        this.wire.connect(node, context.destination, from);
      }
    }
    output.release();
  }

  // The tab's mix for the page's contexts: a graph plan, or null to give them back.
  apply(plan) {
    this.plan = plan;
    for (const context of this.links.keys()) {
      if (context.state === "closed") continue;
      if (plan === null) {
        if (this.outputs.has(context)) this.unroute(context);
      } else if (this.outputs.has(context)) {
        this.outputs.get(context).apply(plan);
      } else {
        this.route(context);
      }
    }
  }

  // Contexts that run with something connected to their destination: the page's Web Audio sound.
  sounding() {
    return [...this.links].filter(([context, nodes]) => context.state === "running" && nodes.size > 0)
      .map(([context]) => context);
  }

  get routed() {
    return this.outputs.size > 0;
  }

  pause() {
    for (const context of this.sounding()) {
      this.suspendedByCommand.add(context);
      context.suspend().catch(() => {});
    }
  }

  // Resumes only the contexts that pause suspended (and that are still suspended).
  resume() {
    let resumed = false;
    for (const context of this.suspendedByCommand) {
      if (context.state === "suspended") {
        context.resume().catch(() => {});
        resumed = true;
      }
    }
    this.suspendedByCommand.clear();
    return resumed;
  }
}

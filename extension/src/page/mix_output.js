// The tab's mix inside one audio context: whatever the extension routes there enters `input`, a
// gain, and leaves for the context's destination straight or through a panner, with a small
// send of early reflections.  Built only when a mix needs it; `release` takes it all down.

// HRTF renders all three coordinates (left-right, up-down, front-back) for a listener on
// headphones; equal-power panning would keep only left-right and drop y and z.
const PANNING_MODEL = "HRTF";
// Loudness is the application's, through `gain`: the panner gives direction only, so that
// distance is not counted twice.
const PANNER_OPTIONS = { panningModel: PANNING_MODEL, distanceModel: "inverse", refDistance: 1, rolloffFactor: 0 };
// New values glide over this time constant instead of clicking.
export const GLIDE_SECONDS = 0.02;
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

// A plan that leaves the sound as it is, for a source that stays routed without a mix.
export const UNITY = { kind: "graph", gain: 1, spatial: false, position: { x: 0, y: 0, z: 0 }, reflections: 0 };

function reflectionsBuffer(context) {
  const length = Math.ceil(REFLECTION_LENGTH_SECONDS * context.sampleRate);
  const impulse = context.createBuffer(2, length, context.sampleRate);
  for (const [seconds, left, right] of REFLECTION_TAPS) {
    const at = Math.round(seconds * context.sampleRate);
    impulse.getChannelData(0)[at] = left;
    impulse.getChannelData(1)[at] = right;
  }
  return impulse;
}

// `wire`: the audio nodes' own connect and disconnect, untouched by the page-world's hooks.
export class MixOutput {
  constructor(context, wire) {
    this.context = context;
    this.wire = wire;
    this.input = context.createGain();
    this.panner = null;
    this.send = null;
    this.reflections = null;
    this.spatial = null;
  }

  apply(plan) {
    const { context, wire } = this;
    const now = context.currentTime;
    this.input.gain.setTargetAtTime(plan.gain, now, GLIDE_SECONDS);
    if (plan.reflections > 0 && !this.send) {
      this.send = context.createGain();
      this.send.gain.value = 0;
      this.reflections = context.createConvolver();
      this.reflections.normalize = false;
      this.reflections.buffer = reflectionsBuffer(context);
      wire.connect(this.send, this.reflections);
      wire.connect(this.reflections, context.destination);
      this.spatial = null; // the send joins the path below
    }
    if (this.send) this.send.gain.setTargetAtTime(plan.reflections, now, GLIDE_SECONDS);
    if (plan.spatial && !this.panner) {
      this.panner = context.createPanner();
      for (const [key, value] of Object.entries(PANNER_OPTIONS)) this.panner[key] = value;
    }
    if (this.spatial !== plan.spatial) {
      wire.disconnect(this.input);
      if (this.panner) wire.disconnect(this.panner);
      const last = plan.spatial ? this.panner : this.input;
      if (plan.spatial) wire.connect(this.input, this.panner);
      wire.connect(last, context.destination);
      if (this.send) wire.connect(last, this.send);
      this.spatial = plan.spatial;
    }
    if (plan.spatial) {
      this.panner.positionX.setTargetAtTime(plan.position.x, now, GLIDE_SECONDS);
      this.panner.positionY.setTargetAtTime(plan.position.y, now, GLIDE_SECONDS);
      this.panner.positionZ.setTargetAtTime(plan.position.z, now, GLIDE_SECONDS);
    }
  }

  release() {
    for (const node of [this.input, this.panner, this.send, this.reflections]) {
      if (node) this.wire.disconnect(node);
    }
  }
}

// The fallback where Web Audio would play silence, and the cheap road for a gain of at most 1:
// the element's own volume carries the gain.  The page keeps reading and setting the volume it
// chose; what the element plays at is that times the tab's factor.

import { replaceAccessor } from "./disguise.js";

function clamp(value) {
  return Math.min(1, Math.max(0, value));
}

export class ElementVolumes {
  constructor(win) {
    this.records = new WeakMap(); // element -> {base, factor} while its volume is ours
    const records = this.records;
    const native = replaceAccessor(win, win.HTMLMediaElement.prototype, "volume", (original) => {
      const accessors = {
        get volume() {
          const record = records.get(this);
          return record ? record.base : original.get.call(this);
        },
        set volume(value) {
          const record = records.get(this);
          const number = Number(value);
          // Out of range or not a number: the element's own setter throws its own error.
          if (!record || !(number >= 0 && number <= 1)) {
            original.set.call(this, value);
          } else {
            record.base = number;
            original.set.call(this, clamp(number * record.factor));
          }
        },
      };
      const descriptor = (name) => Object.getOwnPropertyDescriptor(accessors, "volume")[name];
      return { get: descriptor("get"), set: descriptor("set") };
    });
    this.native = native;
  }

  // The volume the page set (not the one the mix made).
  pageVolume(element) {
    return this.records.get(element)?.base ?? this.native.get.call(element);
  }

  isAdjusted(element) {
    return this.records.has(element);
  }

  // Plays the element at its page's volume times `factor`; a factor of 1 gives the element back.
  setFactor(element, factor) {
    let record = this.records.get(element);
    if (factor === 1) {
      if (!record) return;
      this.records.delete(element);
      this.native.set.call(element, record.base);
      return;
    }
    if (!record) {
      record = { base: this.native.get.call(element), factor };
      this.records.set(element, record);
    }
    record.factor = factor;
    const wanted = clamp(record.base * factor);
    if (this.native.get.call(element) !== wanted) this.native.set.call(element, wanted);
  }
}

// The page-world script replaces a few functions on the page's own prototypes.  A page must not
// be able to tell: each replacement keeps the name, the length and the source text that
// Function.prototype.toString shows for the original, and like a built-in it has no prototype
// and cannot be called with `new`.

const originals = new WeakMap(); // replacement -> the function it stands for
const hookedRealms = new WeakSet();

function hideToString(win) {
  if (hookedRealms.has(win)) return;
  hookedRealms.add(win);
  const proto = win.Function.prototype;
  const native = proto.toString;
  const replacement = {
    toString() {
      return native.call(originals.get(this) ?? this);
    },
  }.toString;
  originals.set(replacement, native);
  const descriptor = Object.getOwnPropertyDescriptor(proto, "toString");
  Object.defineProperty(proto, "toString", { ...descriptor, value: replacement });
}

// `replacement` made to look like `original`; returns `replacement`.
export function disguise(win, replacement, original) {
  hideToString(win);
  Object.defineProperty(replacement, "name", { value: original.name, configurable: true });
  Object.defineProperty(replacement, "length", { value: original.length, configurable: true });
  originals.set(replacement, original);
  return replacement;
}

// Replaces the method `name` of `proto` by `make(original)`, disguised; returns the original.
export function replaceMethod(win, proto, name, make) {
  const descriptor = Object.getOwnPropertyDescriptor(proto, name);
  const original = descriptor.value;
  Object.defineProperty(proto, name, { ...descriptor, value: disguise(win, make(original), original) });
  return original;
}

// Replaces the accessor `name` of `proto` by `make({get, set})`'s {get, set}, disguised; returns
// the original pair.
export function replaceAccessor(win, proto, name, make) {
  const descriptor = Object.getOwnPropertyDescriptor(proto, name);
  const original = { get: descriptor.get, set: descriptor.set };
  const made = make(original);
  Object.defineProperty(proto, name, {
    ...descriptor,
    get: disguise(win, made.get, original.get),
    set: disguise(win, made.set, original.set),
  });
  return original;
}

// Text that came from a web page, made safe to put into JSON for another program.  A page can
// hold a lone UTF-16 surrogate (document.title = "\ud800"); JSON.stringify writes it as an escape
// that a strict reader refuses, and with it the whole report of every tab.

const LONE_SURROGATE = /[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/g;

// The text with every lone surrogate replaced by U+FFFD.
export function wellFormed(text) {
  if (typeof String.prototype.toWellFormed === "function") return text.toWellFormed();
  return text.replace(LONE_SURROGATE, "\ufffd");
}

// At most `limit` code points of the well-formed text: a cut never splits a surrogate pair.
export function cutToCodePoints(text, limit) {
  const whole = wellFormed(text);
  // A code point takes at most two code units: a short text needs no counting.
  if (whole.length <= limit) return whole;
  let end = 0;
  let count = 0;
  while (end < whole.length && count < limit) {
    end += whole.codePointAt(end) > 0xffff ? 2 : 1;
    count += 1;
  }
  return whole.slice(0, end);
}

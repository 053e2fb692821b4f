#include "bridge/browser_extension_bridge.h"

namespace ovra {

// Built-in float comparison is the IEEE one: NaN equals nothing and +0 equals -0, which is what
// publishing relies on to see a change.  No defaulted == here: optional's == would do the same
// for earlyReflections, but spelling it out keeps the rule in one visible place.
bool operator==(const BrowserExtensionBridge::Mix& a, const BrowserExtensionBridge::Mix& b) {
  if (a.earlyReflections.has_value() != b.earlyReflections.has_value()) return false;
  if (a.earlyReflections && !(*a.earlyReflections == *b.earlyReflections)) return false;
  return a.gain == b.gain && a.spatial == b.spatial && a.x == b.x && a.y == b.y && a.z == b.z;
}

}  // namespace ovra

/*
 * Checks Mix equality: each float field is compared as an IEEE value, so +0 equals -0 and NaN
 * never equals itself, and an absent earlyReflections differs from a present 0. Every case is
 * checked in both orders and through != as well, and maps of mixes are expected to follow the same
 * rule entry by entry.
 */
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

#include "bridge/browser_extension_bridge.h"

namespace ovra {
namespace {

using Mix = BrowserExtensionBridge::Mix;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Fixes spatial to true and x, y, z to 1, 2, 3, so only gain and earlyReflections vary unless a
// case builds its Mix in full.
Mix mix(float gain, std::optional<float> earlyReflections = std::nullopt) {
  return Mix{gain, true, 1, 2, 3, earlyReflections};
}

TEST(MixEquality, ComparesEveryFieldAsIEEEValues) {
  const Mix base = mix(0.5f, 0.25f);
  const struct {
    const char* name;
    Mix a;
    Mix b;
    bool equal;
  } cases[] = {
      {"same values", base, base, true},
      {"+0 and -0 gain", mix(0.0f), mix(-0.0f), true},
      {"+0 and -0 earlyReflections", mix(1, 0.0f), mix(1, -0.0f), true},
      {"NaN gain against itself", mix(kNaN), mix(kNaN), false},
      {"NaN earlyReflections against itself", mix(1, kNaN), mix(1, kNaN), false},
      {"absent and 0 earlyReflections", mix(1), mix(1, 0.0f), false},
      {"0 and absent earlyReflections", mix(1, 0.0f), mix(1), false},
      {"both absent", mix(1), mix(1), true},
      {"gain differs", mix(1), mix(1.0000001f), false},
      {"spatial differs", base, Mix{0.5f, false, 1, 2, 3, 0.25f}, false},
      {"x differs", base, Mix{0.5f, true, -1, 2, 3, 0.25f}, false},
      {"y differs", base, Mix{0.5f, true, 1, 2.5f, 3, 0.25f}, false},
      {"z differs", base, Mix{0.5f, true, 1, 2, 4, 0.25f}, false},
      {"NaN z", Mix{1, true, 1, 2, kNaN, {}}, Mix{1, true, 1, 2, kNaN, {}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both orders are checked so that an operator that only looks at one side's optional would be
    // caught.
    EXPECT_EQ(c.a == c.b, c.equal);
    EXPECT_EQ(c.b == c.a, c.equal);
    EXPECT_EQ(c.a != c.b, !c.equal);
  }
}

TEST(MixEquality, MapsCompareByKeyAndMix) {
  const BrowserExtensionBridge::MixMap a = {{"extension-a", mix(1)}, {"extension-b", mix(-0.0f)}};
  // Insertion order differs from a, and one gain is +0 against -0, yet the maps compare equal.
  BrowserExtensionBridge::MixMap b = {{"extension-b", mix(0.0f)}, {"extension-a", mix(1)}};
  EXPECT_EQ(a, b);
  b["extension-a"].earlyReflections = 0;
  EXPECT_NE(a, b);
  const BrowserExtensionBridge::MixMap withNaN = {{"extension-a", mix(kNaN)}};
  // A map holding a NaN mix is not equal to itself, because its entries are compared with Mix
  // equality.
  EXPECT_NE(withNaN, withNaN);
}

}  // namespace
}  // namespace ovra

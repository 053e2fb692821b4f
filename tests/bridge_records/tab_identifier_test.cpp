/*
 * Checks Bridge::tabID against fixed identifiers and Bridge::isExtensionTabID against exactly one
 * form: "extension-" followed by 32 lower-case hex digits. Every identifier tabID builds must be
 * 42 characters long and must pass the checker, and each rejected text differs from a valid one in
 * a single respect.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "bridge/browser_extension_bridge.h"

namespace ovra {
namespace {

using Bridge = BrowserExtensionBridge;

// One input pair and the identifier it must hash to.
struct TabIDCase {
  std::string profile;
  std::int64_t tab;
  std::string expected;
};

// Profiles of different case hash differently, and negative numbers including int64 min are
// written in decimal with their minus sign.
TEST(TabIdentifier, HashesProfileColonDecimalTabNumber) {
  // Expected values are SHA-256 of the text "profile:number", first 16 bytes in hex.
  const TabIDCase cases[] = {
      {"default", 7, "extension-dd44db8fb6b4f37e0039faa71441427f"},
      {"7C1D5E2A-3B4F-4A6C-9D8E-0F1A2B3C4D5E", 42, "extension-1656f81b40aea1ea9a6b021d7752f4a2"},
      // The name is hashed byte for byte: the lower-case UUID is another profile.
      {"7c1d5e2a-3b4f-4a6c-9d8e-0f1a2b3c4d5e", 42, "extension-ea25e838589ea159ac8e62c42c927ec0"},
      {"default", -3, "extension-a3da57b828bac0351e58fdee85622916"},
      {"default", std::numeric_limits<std::int64_t>::min(), "extension-d41510fa3fe1d7635adddccd13705030"},
      {"", 0, "extension-19e89348f2a9d5f3d0c5fca8e2a7068d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile + ":" + std::to_string(c.tab));
    const std::string id = Bridge::tabID(c.profile, c.tab);
    EXPECT_EQ(id, c.expected);
    // Ten characters of prefix plus 32 hex digits.
    EXPECT_EQ(id.size(), 42U);
    EXPECT_TRUE(Bridge::isExtensionTabID(id));
  }
}

// The NUL case keeps its full length by passing 42 explicitly, and its literal is split so that
// "\0" and the "039" after it are not read as one octal escape.
TEST(TabIdentifier, RecognisesExactlyTheIdentifierForm) {
  const std::string valid = "extension-dd44db8fb6b4f37e0039faa71441427f";
  const struct {
    std::string text;
    bool expected;
  } cases[] = {
      {valid, true},
      {"extension-0123456789abcdef0123456789abcdef", true},
      {"extension-dd44db8fb6b4f37e0039faa71441427F", false},  // one upper-case digit
      {"extension-Dd44db8fb6b4f37e0039faa71441427f", false},
      {valid.substr(0, 41), false},
      {valid + "0", false},
      {"extension-" + std::string(32, 'g'), false},
      {"Extension-dd44db8fb6b4f37e0039faa71441427f", false},
      {"extension_dd44db8fb6b4f37e0039faa71441427f", false},
      {"extension-dd44db8fb6b4f37e0039faa71441427 ", false},
      {"extension-dd44db8fb6b4f37e-039faa71441427f", false},
      {std::string("extension-dd44db8fb6b4f37e\0"
                   "039faa71441427f",
                   42),
       false},
      {"extension-", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("\"" + c.text + "\"");
    EXPECT_EQ(Bridge::isExtensionTabID(c.text), c.expected);
  }
}

}  // namespace
}  // namespace ovra

/*
 * Tests that playerName builds an MPRIS bus name and a track object path from a browser name, a
 * profile and a tab number, that it gives no name for profile names outside the accepted forms,
 * and that every known browser gets its own element. Two local checkers restate the bus rules for
 * well-known names and object paths, so each produced name is checked apart from the expected
 * strings.
 */
#include "mpris/player_name.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <set>

#include "setup/browser_extension_setup.h"

namespace ovra::mpris {
namespace {

// A UUID profile, as the upper-case form; in names it becomes "p" followed by the UUID with its
// hyphens turned into underscores.
constexpr const char* kProfile = "7C1D5E2A-3B4F-4A6C-9D8E-0F1A2B3C4D5E";

// The bus's own rules for a well-known name (at least two elements of letters, digits, "_" and
// "-", none empty or starting with a digit, 255 bytes at most), less "-", which MPRIS names avoid.
bool isWellKnownBusName(const std::string& name) {
  // The 255-byte limit is tested first, before any splitting.
  if (name.size() > 255) return false;
  std::size_t elements = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = name.find('.', start);
    // For the last element find gives npos and substr takes the rest, so a leading, doubled or
    // trailing dot leaves an empty element that fails.
    const std::string element = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (element.empty() || (element[0] >= '0' && element[0] <= '9')) return false;
    for (const char c : element) {
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
    }
    ++elements;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return elements >= 2;
}

// An object path starts with "/", does not end with one (so "/" alone fails here too), has no "//"
// and uses only letters, digits, "_" and "/".
bool isObjectPath(const std::string& path) {
  if (path.empty() || path[0] != '/' || path.back() == '/') return false;
  for (std::size_t i = 1; i < path.size(); ++i) {
    const char c = path[i];
    if (c == '/' && path[i - 1] == '/') return false;
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '/')) {
      return false;
    }
  }
  return true;
}

TEST(PlayerNameTest, NamesBrowserProfileAndTab) {
  struct Case {
    const char* browser;
    const char* profile;
    std::int64_t tab;
    const char* busName;
    const char* trackPath;
  };
  // Browser names are lowered, with spaces turned into "_" ("Chrome for Testing" to
  // chrome_for_testing), and one starting with a digit gains a "b" ("9 Lives!" to b9_lives); a
  // negative tab is "tab_" and its magnitude, spelled in full even for the int64 minimum, whose
  // magnitude no int64 holds.
  const Case cases[] = {
      {"Chromium", "default", 7, "org.mpris.MediaPlayer2.ovra.chromium.default.tab7",
       "/com/ovra/app/chromium/default/tab7"},
      {"Chrome for Testing", kProfile, 42,
       "org.mpris.MediaPlayer2.ovra.chrome_for_testing.p7C1D5E2A_3B4F_4A6C_9D8E_0F1A2B3C4D5E.tab42",
       "/com/ovra/app/chrome_for_testing/p7C1D5E2A_3B4F_4A6C_9D8E_0F1A2B3C4D5E/tab42"},
      // The profile as its file names it: a lower-case UUID is another profile.
      {"Firefox", "7c1d5e2a-3b4f-4a6c-9d8e-0f1a2b3c4d5e", 0,
       "org.mpris.MediaPlayer2.ovra.firefox.p7c1d5e2a_3b4f_4a6c_9d8e_0f1a2b3c4d5e.tab0",
       "/com/ovra/app/firefox/p7c1d5e2a_3b4f_4a6c_9d8e_0f1a2b3c4d5e/tab0"},
      {"Firefox", "default", -3, "org.mpris.MediaPlayer2.ovra.firefox.default.tab_3",
       "/com/ovra/app/firefox/default/tab_3"},
      {"Firefox", "default", std::numeric_limits<std::int64_t>::min(),
       "org.mpris.MediaPlayer2.ovra.firefox.default.tab_9223372036854775808",
       "/com/ovra/app/firefox/default/tab_9223372036854775808"},
      {"9 Lives!", "default", 1, "org.mpris.MediaPlayer2.ovra.b9_lives.default.tab1",
       "/com/ovra/app/b9_lives/default/tab1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.browser) + " / " + c.profile + " / " + std::to_string(c.tab));
    const auto name = playerName(c.browser, c.profile, c.tab);
    ASSERT_TRUE(name.has_value());
    EXPECT_EQ(name->busName, c.busName);
    EXPECT_EQ(name->trackPath, c.trackPath);
    EXPECT_TRUE(isWellKnownBusName(name->busName));
    EXPECT_TRUE(isObjectPath(name->trackPath));
  }
}

// Only the names the exchange gives profiles can be told apart safely: anything else would have
// to be squeezed into an element, and two profiles could meet in one name.
TEST(PlayerNameTest, NoPlayerForAProfileNameNoBrowserWrites) {
  // Refused: empty, "default" in another case, an unknown word, a UUID one digit short,
  // underscores in place of hyphens, a non-hex "G" and a path.
  for (const char* profile :
       {"", "DEFAULT", "other", "7C1D5E2A-3B4F-4A6C-9D8E-0F1A2B3C4D5", "7C1D5E2A_3B4F_4A6C_9D8E_0F1A2B3C4D5E",
        "7C1D5E2A-3B4F-4A6C-9D8E-0F1A2B3C4D5G", "../../etc"}) {
    SCOPED_TRACE(profile);
    EXPECT_FALSE(playerName("Chromium", profile, 1).has_value());
  }
}

TEST(PlayerNameTest, EveryBrowserHasAnElementOfItsOwn) {
  // The native browsers and Safari together; insert reports false on a duplicate, so two browsers
  // sharing one element fail the test.
  auto browsers = BrowserExtensionSetup::nativeBrowsers();
  browsers.push_back(BrowserExtensionSetup::safari());
  std::set<std::string> elements;
  for (const auto& browser : browsers) {
    SCOPED_TRACE(browser.name);
    const auto name = playerName(browser.name, kProfile, 1);
    ASSERT_TRUE(name.has_value());
    EXPECT_TRUE(isWellKnownBusName(name->busName));
    EXPECT_TRUE(elements.insert(browserElement(browser.name)).second);
  }
}

}  // namespace
}  // namespace ovra::mpris

#include <gtest/gtest.h>

#include "bridge/internal/tab_cleaning.h"

namespace ovra::bridge::internal {
namespace {

using Tab = BrowserExtensionBridge::Tab;

struct URLCase {
  std::string input;
  std::optional<std::string> cleaned;
};

std::ostream& operator<<(std::ostream& os, const URLCase& c) { return os << c.input; }

class CleanURLTest : public ::testing::TestWithParam<URLCase> {};

TEST_P(CleanURLTest, KeepsSchemeHostPortAndPathOnly) { EXPECT_EQ(cleanURL(GetParam().input), GetParam().cleaned); }

INSTANTIATE_TEST_SUITE_P(
    Cases, CleanURLTest,
    ::testing::Values(URLCase{"https://example.com/watch", "https://example.com/watch"},
                      URLCase{"http://example.com", "http://example.com"},
                      URLCase{"https://example.com/", "https://example.com/"},
                      URLCase{"https://user:secret@example.com:8443/a/b?q=1&r=2#frag", "https://example.com:8443/a/b"},
                      URLCase{"https://example.com?only=query", "https://example.com"},
                      URLCase{"https://example.com#only-fragment", "https://example.com"},
                      URLCase{"https://[::1]:8080/x?y", "https://[::1]:8080/x"},
                      URLCase{"http://[2001:db8::7]/", "http://[2001:db8::7]/"},
                      URLCase{"http://127.0.0.1:3000/p", "http://127.0.0.1:3000/p"},
                      URLCase{"https://Example.COM/Path", "https://Example.COM/Path"},
                      URLCase{"https://example.com/a%20b", "https://example.com/a%20b"},
                      URLCase{"https://example.com:/x", "https://example.com/x"},
                      // Not web pages, or not URLs at all.
                      URLCase{"HTTPS://example.com/", std::nullopt}, URLCase{"Http://example.com/", std::nullopt},
                      URLCase{"ftp://example.com/", std::nullopt}, URLCase{"chrome://extensions", std::nullopt},
                      URLCase{"file:///etc/passwd", std::nullopt}, URLCase{"about:blank", std::nullopt},
                      URLCase{"http:/no-host", std::nullopt}, URLCase{"http:///path", std::nullopt},
                      URLCase{"https://exa mple.com/", std::nullopt},
                      URLCase{"https://example.com/<script>", std::nullopt}, URLCase{"//example.com/", std::nullopt},
                      URLCase{"", std::nullopt}, URLCase{"https://[::1/", std::nullopt}));

TEST(CutToCharacters, CutsBetweenWholeCharacters) {
  const std::string family =
      "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";  // one character
  std::string title;
  for (int i = 0; i < 600; ++i) title += family;
  std::string expected;
  for (int i = 0; i < 512; ++i) expected += family;
  EXPECT_EQ(cutToCharacters(title, 512), expected);

  EXPECT_EQ(cutToCharacters(std::string(600, 'a'), 512), std::string(512, 'a'));
  EXPECT_EQ(cutToCharacters("e\xCC\x81"
                            "e\xCC\x81"
                            "e",
                            2),
            "e\xCC\x81"
            "e\xCC\x81");                               // e + combining acute
  EXPECT_EQ(cutToCharacters("ab\r\ncd", 3), "ab\r\n");  // CR LF is one character
  EXPECT_EQ(cutToCharacters("short", 512), "short");
  EXPECT_EQ(cutToCharacters("", 0), "");
}

TEST(CleanTab, DropsNegativeAndRepeatedIDsAndRecordsSeenIDs) {
  TabNumberSet seen;
  const Tab negative{.id = -1, .playing = true, .url = "https://a.example/", .title = "t"};
  const Tab web{.id = 3, .playing = true, .url = "https://a.example/?q", .title = "t", .spatialized = true};
  const Tab nonWeb{.id = 4, .playing = false, .url = "chrome://newtab", .title = "t"};

  EXPECT_FALSE(cleanTab(negative, seen));
  EXPECT_FALSE(seen.contains(-1));
  auto cleaned = cleanTab(web, seen);
  ASSERT_TRUE(cleaned);
  EXPECT_EQ(cleaned->url, "https://a.example/");
  EXPECT_EQ(cleaned->spatialized, true);
  EXPECT_FALSE(cleanTab(web, seen)) << "a repeated id is dropped";
  EXPECT_FALSE(cleanTab(nonWeb, seen));
  EXPECT_TRUE(seen.contains(4)) << "a dropped tab's id still counts as seen";
}

TEST(CleanTab, URLLengthLimitIsInUTF8Bytes) {
  TabNumberSet seen;
  const std::string base = "https://example.com/";
  Tab atLimit{.id = 1, .url = base + std::string(2048 - base.size(), 'a')};
  Tab overLimit{.id = 2, .url = base + std::string(2049 - base.size(), 'a')};
  EXPECT_TRUE(cleanTab(atLimit, seen));
  EXPECT_FALSE(cleanTab(overLimit, seen));
}

TEST(CleanTab, CutsTitleAndRouteAndKeepsAbsentRouteAbsent) {
  TabNumberSet seen;
  Tab tab{.id = 1, .url = "https://a.example/", .title = std::string(600, 'x'), .route = std::string(40, 'r')};
  auto cleaned = cleanTab(tab, seen);
  ASSERT_TRUE(cleaned);
  EXPECT_EQ(cleaned->title.size(), 512u);
  EXPECT_EQ(cleaned->route, std::string(32, 'r'));

  Tab noRoute{.id = 2, .url = "https://a.example/", .title = "t"};
  EXPECT_EQ(cleanTab(noRoute, seen)->route, std::nullopt);
}

}  // namespace
}  // namespace ovra::bridge::internal

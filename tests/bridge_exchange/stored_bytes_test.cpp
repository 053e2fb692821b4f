// The bytes an exchange stores, and the answer it gives, for one report that goes through every
// road of cleaning and merging at once: fixed here so that a faster road cannot change a byte.

#include <gtest/gtest.h>

#include <string>

#include "bridge/browser_extension_bridge.h"
#include "bridge/json_coding.h"
#include "platform/clock.h"
#include "tests/support/record_printers.h"
#include "tests/support/temporary_directory.h"

namespace ovra {
namespace {

using Bridge = BrowserExtensionBridge;
using Tab = Bridge::Tab;

constexpr double kNow = 725760000.25;
const Uuid kProfile = *Uuid::parse("7c1d5e2a-3b4f-4a6c-9d8e-0f1a2b3c4d5e");

TEST(StoredBytes, AReportThroughEveryRoadOfCleaningAndMerging) {
  testing::TemporaryDirectory dir;
  platform::ManualClock clock(kNow);
  const platform::ScopedClock scoped(clock);
  const std::string profile = kProfile.string();
  const auto file = dir / ("profile-" + profile + ".json");

  // Stored 10 s ago: 7 and 10 are carried over (idle), 8 is closed, 9 is reported again.
  testing::writeFile(
      file,
      R"({"date":725759990.25,"version":1,"tabs":[)"
      R"({"id":8,"playing":true,"url":"https://closed.example/","title":"Closed"},)"
      R"({"id":7,"playing":true,"url":"https://kept.example/x","title":"Kept \"one\"","spatialized":true,"route":"Speakers"},)"
      R"({"id":9,"playing":false,"url":"https://old.example/","title":"Old nine"},)"
      R"({"id":10,"playing":false,"url":"http://ten.example:8080/","title":"T\u00e9n","spatialized":false}]})");
  Bridge::State state{.date = kNow - 1};
  state.mixes[Bridge::tabID(profile, 9)] = {.gain = 0.5f, .spatial = true, .x = 1, .y = -2.5f, .z = 0.1f};
  state.mixes[Bridge::tabID(profile, 7)] = {.gain = 1, .earlyReflections = 0.25f};
  state.mixes[Bridge::tabID("default", 9)] = {.gain = 0};  // another profile's tab 9
  const Uuid command = *Uuid::parse("0F1A2B3C-4D5E-4A6C-9D8E-7C1D5E2A3B4F");
  state.commands[Bridge::tabID(profile, 3)] = {.id = command, .date = kNow - 2, .play = false};
  state.commands[Bridge::tabID(profile, 7)] = {.id = command, .date = kNow - 7, .play = true};  // too old
  testing::writeFile(dir / "mix.json", bridge::encode(state));

  Bridge::Report report;
  report.tabs = {
      Tab{.id = 9,
          .playing = true,
          .url = "https://user:pw@Site.example:8443/a/b;c?q=1#f",
          .title = "Nine",
          .spatialized = true},
      Tab{.id = 3,
          .url = "http://[::1]:80/p%20q?x",
          .title = "quote \" backslash \\ tab \t \x01 \xC3\xA9 \xF0\x9F\x8E\xB5"},
      Tab{.id = 3, .url = "https://again.example/", .title = "dropped: a repeated id"},
      Tab{.id = -4, .url = "https://negative.example/", .title = "dropped: a negative id"},
      Tab{.id = 5, .url = "ftp://files.example/", .title = "dropped: no web address, yet seen"},
      Tab{.id = 11, .url = "https://long.example", .title = std::string(600, 'x'), .route = std::string(40, 'r')},
  };
  report.closedTabIDs = std::vector<std::int64_t>{8, 5};

  const Bridge bridge(dir.path());
  const auto answer = bridge.exchange(report, kProfile);

  const std::string stored = testing::readFile(file);
  EXPECT_EQ(stored,
            R"({"date":725760000.25,"version":1,"tabs":[)"
            R"({"id":9,"playing":true,"url":"https://Site.example:8443/a/b;c","title":"Nine","spatialized":true},)"
            R"({"id":3,"playing":false,"url":"http://[::1]:80/p%20q","title":"quote \" backslash \\ tab \t \u0001 )"
            "\xC3\xA9 \xF0\x9F\x8E\xB5"
            R"("},)"
            R"({"id":11,"playing":false,"url":"https://long.example","title":")" +
                std::string(512, 'x') + R"(","route":")" + std::string(32, 'r') +
                R"("},)"
                R"({"id":7,"playing":false,"url":"https://kept.example/x","title":"Kept \"one\"","route":"Speakers"},)"
                R"({"id":10,"playing":false,"url":"http://ten.example:8080/","title":"T)"
                "\xC3\xA9"
                R"(n"}]})");

  EXPECT_TRUE(answer.active);
  const Bridge::MixMap mixes{{"9", state.mixes[Bridge::tabID(profile, 9)]},
                             {"7", state.mixes[Bridge::tabID(profile, 7)]}};
  EXPECT_EQ(answer.mixes, mixes);
  const Bridge::CommandMap commands{{"3", state.commands[Bridge::tabID(profile, 3)]}};
  EXPECT_EQ(answer.commands, commands);
}

}  // namespace
}  // namespace ovra

// The extension sends an unchanged report in a short form once the exchange has stored the full
// one: only the tabs the exchange would not carry over as they are (playing, or with
// `spatialized`), with every open tab number.  That is sound only if the short form leaves the
// profile's report, and the answer, exactly as sending the full report again would, whatever the
// earlier reports left behind.  The reports here are frames as the extension writes them: the tabs
// the exchange would not keep first, then the others, each group by tab number.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bridge/browser_extension_bridge.h"
#include "bridge/json_coding.h"
#include "platform/clock.h"
#include "tests/support/record_printers.h"
#include "tests/support/temporary_directory.h"

namespace ovra {
namespace {

using Bridge = BrowserExtensionBridge;
using Report = Bridge::Report;

constexpr double kNow = 725760000;  // 2024-01-01 00:00:00 UTC
constexpr char kProfile[] = "7C1D5E2A-3B4F-4A6C-9D8E-0F1A2B3C4D5E";
// The extension reports an unchanged profile every 3 s.
constexpr double kInterval = 3;

// A tab as the extension writes it; `extra` holds further members ("spatialized", "route").
std::string tab(std::int64_t id, bool playing = false, const std::string& extra = "",
                const std::string& title = "Tab") {
  return R"({"id":)" + std::to_string(id) + R"(,"playing":)" + (playing ? "true" : "false") +
         R"(,"url":"https://site.example/)" + std::to_string(id) + R"(","title":")" + title + "\"" +
         (extra.empty() ? "" : "," + extra) + "}";
}

std::string join(const std::vector<std::string>& parts) {
  std::string text;
  for (const auto& part : parts) text += (text.empty() ? "" : ",") + part;
  return text;
}

std::string numbers(std::int64_t first, std::int64_t count) {
  std::vector<std::string> parts;
  for (std::int64_t id = first; id < first + count; ++id) parts.push_back(std::to_string(id));
  return join(parts);
}

Report frame(const std::vector<std::string>& tabs, const std::string& open) {
  return bridge::decodeProfileReport(std::string(R"({"profile":")") + kProfile + R"(","version":1,"tabs":[)" +
                                     join(tabs) + R"(],"openTabIDs":[)" + open + "]}")
      .report;
}

// The extension's short form of `full`.
Report shortForm(Report full) {
  std::erase_if(full.tabs, [](const Bridge::Tab& t) { return !t.playing && !t.spatialized; });
  return full;
}

class ShortReportTest : public ::testing::Test {
 public:  // the cases below act on the clock and the file
  ShortReportTest() : scopedClock_(clock_), bridge_(dir_.path()) {}

  [[nodiscard]] std::filesystem::path profileFile() const {
    return dir_ / (std::string("profile-") + kProfile + ".json");
  }
  [[nodiscard]] std::vector<Bridge::Tab> storedTabs() const {
    return bridge::decodeReport(testing::readFile(profileFile())).tabs;
  }
  // One exchange a report interval after the last, with the application mixing every tab it may
  // be asked about, so that the answer shows which tabs the exchange counts as stored.
  Bridge::Response send(const Report& report) {
    clock_.advance(kInterval);
    Bridge::State state{.date = clock_.now()};
    for (std::int64_t id = -1; id < 1100; ++id) state.mixes[Bridge::tabID(kProfile, id)] = Bridge::Mix{.gain = 0.5f};
    testing::writeFile(dir_ / "mix.json", bridge::encode(state));
    return bridge_.exchange(report, *Uuid::parse(kProfile));
  }

  testing::TemporaryDirectory dir_;
  platform::ManualClock clock_{kNow};
  platform::ScopedClock scopedClock_;
  Bridge bridge_;
};

TEST_F(ShortReportTest, LeavesTheStoredReportAndTheAnswerAsTheFullReportDoes) {
  std::vector<std::string> manyTabs;
  for (std::int64_t id = 0; id < 5; ++id) manyTabs.push_back(tab(id, true, R"("route":"mixable")"));
  for (std::int64_t id = 5; id < 500; ++id) manyTabs.push_back(tab(id));
  std::vector<std::string> olderTabs;
  for (std::int64_t id = 1000; id < 1030; ++id) olderTabs.push_back(tab(id, false, "", "Older"));

  const struct Case {
    const char* name;
    std::vector<Report> before;  // what earlier reports left stored
    Report full;
  } cases[] = {
      {"first report of the profile",
       {},
       frame({tab(2, true, R"("spatialized":true,"route":"mixable")"), tab(1)}, "1,2")},
      {"a tab that stopped playing",
       {frame({tab(1, true, R"("spatialized":true,"route":"mixable")"), tab(2)}, "1,2")},
       frame({tab(1), tab(2)}, "1,2")},
      {"a quiet tab with a spatialized flag",
       {frame({tab(3), tab(4)}, "3,4")},
       frame({tab(4, false, R"("spatialized":false)"), tab(3)}, "3,4")},
      {"titles and addresses changed",
       {frame({tab(1, false, "", "Old"), tab(2)}, "1,2")},
       frame({tab(1, false, "", "New"), tab(7)}, "1,7")},
      {"a tab closed", {frame({tab(1), tab(2), tab(3)}, "1,2,3")}, frame({tab(1), tab(3)}, "1,3")},
      {"a tab the exchange drops",
       {frame({tab(1), tab(2)}, "1,2")},
       frame({tab(1), R"({"id":2,"playing":false,"url":"ftp://site.example/2","title":"Tab"})"}, "1,2")},
      // Tabs that the extension left out to stay within a frame's bytes, still open, are carried
      // over from an older report, each with its route; both reports fill up to 512 tabs alike.
      {"the 512-tab limit, with open tabs only an older report holds",
       {frame(olderTabs, numbers(1000, 30)), frame({tab(1001, true, R"("route":"gain-only")")}, numbers(1000, 30))},
       frame(manyTabs, numbers(0, 500) + "," + numbers(1000, 30))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(profileFile());
    for (const auto& report : c.before) (void)send(report);
    (void)send(c.full);
    const std::string held = testing::readFile(profileFile());

    const auto fullAnswer = send(c.full);
    const auto expected = storedTabs();
    testing::writeFile(profileFile(), held);
    // The extension goes on with short reports: each exchange starts from the last one's result.
    for (int repeat = 0; repeat < 3; ++repeat) {
      const auto shortAnswer = send(shortForm(c.full));
      ASSERT_EQ(storedTabs(), expected) << "after short report " << repeat + 1;
      EXPECT_EQ(shortAnswer.mixes, fullAnswer.mixes);
    }
  }
}

// Where the exchange takes no stored report into account, the short form stores only the tabs it
// names: the extension sends the full report first to every new host, at least every minute, and
// whenever the clock went back behind the last answer.
TEST_F(ShortReportTest, NeedsTheStoredReportToCount) {
  const Report full = frame({tab(1, true, R"("route":"mixable")"), tab(2), tab(3)}, "1,2,3");
  const struct Case {
    const char* name;
    void (*meanwhile)(ShortReportTest&);
    bool kept;
  } cases[] = {
      {"3 s later", [](ShortReportTest&) {}, true},
      {"the clock set back 3.9 s", [](ShortReportTest& t) { t.clock_.advance(-3.9); }, true},
      {"the clock set back 4.1 s (the stored report dated 1.1 s ahead)",
       [](ShortReportTest& t) { t.clock_.advance(-4.1); }, false},
      {"the stored report 120 s old", [](ShortReportTest& t) { t.clock_.advance(117); }, false},
      {"no stored report", [](ShortReportTest& t) { std::filesystem::remove(t.profileFile()); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    (void)send(full);
    c.meanwhile(*this);
    (void)send(shortForm(full));
    EXPECT_EQ(storedTabs().size(), c.kept ? 3u : 1u);
  }
}

}  // namespace
}  // namespace ovra

/*
 * Tests BrowserExtensionBridge::exchange, which takes a report of tabs and an optional profile
 * UUID. It rejects bad reports, cleans the tabs, merges in a fresh enough previous report read
 * from profile-<name>.json and stores the result. It then answers from mix.json with the mixes and
 * recent commands for this profile's tabs, but only when that state is fresh and decodes whole.
 * The fixture gives each test a temporary mailbox, a manual clock fixed at kNow and a bridge on
 * that mailbox. Helpers write reports and states straight into the files with bridge::encode, so
 * each test sets the scene before it calls exchange.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>

#include "bridge/browser_extension_bridge.h"
#include "bridge/json_coding.h"
#include "bridge/mailbox.h"
#include "platform/file_system.h"
#include "tests/support/fault_injecting_file_system.h"
#include "tests/support/record_printers.h"
#include "tests/support/temporary_directory.h"

namespace ovra {
namespace {

using Bridge = BrowserExtensionBridge;
using Tab = Bridge::Tab;
using Report = Bridge::Report;

constexpr double kNow = 725760000;  // 2024-01-01 00:00:00 UTC
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The uppercase form of this UUID is also the name under which its profile file is stored.
const Uuid kProfile = *Uuid::parse("7C1D5E2A-3B4F-4A6C-9D8E-0F1A2B3C4D5E");

// An https URL and a non-negative ID let these tabs survive cleaning; URL and title differ per ID.
Tab webTab(std::int64_t id, bool playing = true) {
  return Tab{.id = id,
             .playing = playing,
             .url = "https://site.example/" + std::to_string(id),
             .title = "Tab " + std::to_string(id),
             .spatialized = true};
}

// Consecutive IDs from `first`, e.g. (1000, 3) gives 1000, 1001, 1002.
std::vector<Tab> webTabs(std::int64_t first, std::size_t count) {
  std::vector<Tab> tabs;
  for (std::size_t i = 0; i < count; ++i) tabs.push_back(webTab(first + static_cast<std::int64_t>(i)));
  return tabs;
}

// Reduces tabs to IDs, so the stored order can be compared directly.
std::vector<std::int64_t> ids(const std::vector<Tab>& tabs) {
  std::vector<std::int64_t> result;
  for (const auto& tab : tabs) result.push_back(tab.id);
  return result;
}

class ExchangeTest : public ::testing::Test {
 protected:
  // Members build in declaration order: the directory exists and the clock is installed before the
  // bridge is made on that directory.
  ExchangeTest() : scopedClock_(clock_), bridge_(dir_.path()) {}

  // With no profile the file is profile-default.json; with one it is named after the uppercase
  // UUID.
  [[nodiscard]] std::filesystem::path profileFile(const std::string& name = "default") const {
    return dir_ / ("profile-" + name + ".json");
  }
  void writeReport(const Report& report, const std::string& name = "default") const {
    testing::writeFile(profileFile(name), bridge::encode(report));
  }
  // The report is dated `age` seconds before kNow; a negative age dates it in the future.
  void writeStoredReport(std::vector<Tab> tabs, double age, const std::string& name = "default") const {
    writeReport(Report{.date = kNow - age, .version = 1, .tabs = std::move(tabs)}, name);
  }
  [[nodiscard]] Report storedReport(const std::string& name = "default") const {
    return bridge::decodeReport(testing::readFile(profileFile(name)));
  }
  void writeState(Bridge::State state) const { testing::writeFile(dir_ / "mix.json", bridge::encode(state)); }
  // A state written `stateAge` seconds ago with a mix and a command (made `commandAge` seconds
  // ago) for one tab.
  void writeFreshState(const std::string& profile, std::int64_t tab, double stateAge = 0, double commandAge = 0) const {
    writeStateAt(profile, tab, clock_.now() - stateAge, clock_.now() - commandAge);
  }
  // Keys the mix and the command with tabID, so they belong to tab `tab` of `profile` only.
  void writeStateAt(const std::string& profile, std::int64_t tab, double stateDate, double commandDate) const {
    Bridge::State state{.date = stateDate};
    state.mixes[Bridge::tabID(profile, tab)] = Bridge::Mix{.gain = 0.5f, .spatial = true, .x = 1, .y = 2, .z = 3};
    state.commands[Bridge::tabID(profile, tab)] = Bridge::Command{.id = kProfile, .date = commandDate, .play = true};
    writeState(state);
  }

  testing::TemporaryDirectory dir_;
  platform::ManualClock clock_{kNow};
  platform::ScopedClock scopedClock_;
  Bridge bridge_;
};

// The cases give lifetime a fresh window below 6 s of age, and accept up to 1 s in the future
// (-1.0 is fresh, -1.001 is not). A NaN, either as the age or as the date itself, is never fresh.
// The profile report window ends at 120 s.
TEST(Freshness, EdgesOfTheWindow) {
  const auto isFresh = &Mailbox::isFresh;
  struct Case {
    double age;
    bool fresh;
  } cases[] = {{0, true}, {5.999, true}, {6.0, false}, {-1.0, true}, {-1.001, false}, {1e9, false}, {kNaN, false}};
  for (const auto& c : cases) EXPECT_EQ(isFresh(kNow - c.age, kNow, Bridge::lifetime), c.fresh) << "age " << c.age;
  EXPECT_FALSE(isFresh(kNaN, kNow, Bridge::lifetime));
  EXPECT_TRUE(isFresh(kNow - 119, kNow, Mailbox::profileReportWindow));
  EXPECT_FALSE(isFresh(kNow - 120, kNow, Mailbox::profileReportWindow));
}

// Even with a fresh state, a report of version 2 or 0, or one with 513 tabs, gets an inactive,
// empty answer and leaves the stored report untouched.
TEST_F(ExchangeTest, TurnsAwayWrongVersionAndTooManyTabsWithoutTouchingFiles) {
  writeFreshState("default", 1);
  writeStoredReport({webTab(1)}, 1);
  const std::string before = testing::readFile(profileFile());

  for (const Report& report : {Report{.version = 2, .tabs = {webTab(1)}}, Report{.version = 0, .tabs = {}},
                               Report{.version = 1, .tabs = webTabs(0, 513)}}) {
    const auto answer = bridge_.exchange(report, std::nullopt);
    EXPECT_FALSE(answer.active);
    EXPECT_TRUE(answer.mixes.empty());
    EXPECT_EQ(testing::readFile(profileFile()), before);
  }
}

// The tab limit is inclusive: 512 is stored in full.
TEST_F(ExchangeTest, StoresExactly512Tabs) {
  (void)bridge_.exchange(Report{.tabs = webTabs(0, 512)}, std::nullopt);
  EXPECT_EQ(storedReport().tabs.size(), 512u);
}

// Cleaning strips user info, query and fragment from the URL, cuts the route from 40 characters to
// 32, and drops the tab with the negative ID.
TEST_F(ExchangeTest, StoresCleanedTabsWithDateAndNoIDLists) {
  Tab tab = webTab(5);
  tab.url = "https://user:pw@site.example:444/a?b#c";
  tab.route = std::string(40, 'r');
  (void)bridge_.exchange(Report{.date = 1,
                                .tabs = {tab, webTab(-2)},
                                .openTabIDs = std::vector<std::int64_t>{5},
                                .closedTabIDs = std::vector<std::int64_t>{}},
                         std::nullopt);
  Tab cleaned = webTab(5);
  cleaned.url = "https://site.example:444/a";
  cleaned.route = std::string(32, 'r');
  // The date is the time of writing, not the report's; the ID lists are not stored.
  EXPECT_EQ(storedReport(), (Report{.date = kNow, .version = 1, .tabs = {cleaned}}));
}

// A lowercase UUID still names the file in uppercase, and the answer keys tabs by bare number
// ("42") rather than by tabID.
TEST_F(ExchangeTest, ProfileNamesTheFileAndTheIdentifiers) {
  writeFreshState(kProfile.string(), 42);
  const auto lowerCase = Uuid::parse("7c1d5e2a-3b4f-4a6c-9d8e-0f1a2b3c4d5e");
  const auto answer = bridge_.exchange(Report{.tabs = {webTab(42)}}, lowerCase);
  EXPECT_TRUE(std::filesystem::exists(profileFile("7C1D5E2A-3B4F-4A6C-9D8E-0F1A2B3C4D5E")));
  EXPECT_TRUE(answer.active);
  EXPECT_EQ(answer.mixes.count("42"), 1u);

  (void)bridge_.exchange(Report{.tabs = {webTab(1)}}, std::nullopt);
  EXPECT_TRUE(std::filesystem::exists(profileFile("default")));
}

// The state is fresh, so the answer under kProfile is active, yet it holds nothing: the entries
// belong to the default profile.
TEST_F(ExchangeTest, AnswersOnlyForThisProfilesTabs) {
  writeFreshState("default", 7);  // the mix belongs to tab 7 of the default profile
  const auto other = bridge_.exchange(Report{.tabs = {webTab(7)}}, kProfile);
  EXPECT_TRUE(other.active);
  EXPECT_TRUE(other.mixes.empty());
  EXPECT_TRUE(other.commands.empty());

  const auto own = bridge_.exchange(Report{.tabs = {webTab(7)}}, std::nullopt);
  ASSERT_EQ(own.mixes.count("7"), 1u);
  EXPECT_EQ(own.mixes.at("7"), (Bridge::Mix{.gain = 0.5f, .spatial = true, .x = 1, .y = 2, .z = 3}));
  EXPECT_EQ(own.commands.at("7").id, kProfile);
}

// A previous report merges when it is under 120 s old and at most 1 s in the future. Its tabs
// follow the reported ones, giving {2, 1}.
TEST_F(ExchangeTest, MergesOnlyAFreshPreviousReport) {
  struct Case {
    double age;
    bool merged;
  } cases[] = {{119, true}, {120, false}, {-0.5, true}, {-1.5, false}, {0, true}};
  for (const auto& c : cases) {
    writeStoredReport({webTab(1)}, c.age);
    (void)bridge_.exchange(Report{.tabs = {webTab(2)}}, std::nullopt);
    EXPECT_EQ(ids(storedReport().tabs), c.merged ? std::vector<std::int64_t>({2, 1}) : std::vector<std::int64_t>({2}))
        << "previous report aged " << c.age;
  }
}

// A report that is not JSON, one that lacks a date, and one over maxFileBytes are all treated as
// no previous report.
TEST_F(ExchangeTest, IgnoresUnusablePreviousReports) {
  const std::string cases[] = {
      "not json", R"({"version":1,"tabs":[{"id":1,"playing":true,"url":"https://a.example/","title":"t"}]})",
      std::string(Mailbox::maxFileBytes + 1, ' ')};
  for (const auto& bytes : cases) {
    testing::writeFile(profileFile(), bytes);
    (void)bridge_.exchange(Report{.tabs = {webTab(2)}}, std::nullopt);
    EXPECT_EQ(ids(storedReport().tabs), std::vector<std::int64_t>({2})) << bytes.substr(0, 40);
  }
}

// A poll is a report with no tabs and no ID lists. It answers from the stored tabs without
// rewriting the file.
TEST_F(ExchangeTest, PollLeavesTheFileUntouchedAndAnswersForStoredTabs) {
  writeFreshState("default", 1);
  writeStoredReport({webTab(1), webTab(2)}, 3);
  const std::string before = testing::readFile(profileFile());

  const auto answer = bridge_.exchange(Report{.tabs = {}}, std::nullopt);
  EXPECT_EQ(testing::readFile(profileFile()), before);
  EXPECT_TRUE(answer.active);
  EXPECT_EQ(answer.mixes.count("1"), 1u);

  // Tabs that are all dropped by cleaning say nothing new either.
  Tab newTab = webTab(2);
  newTab.url = "chrome://newtab";
  (void)bridge_.exchange(Report{.tabs = {newTab, webTab(-1)}}, std::nullopt);
  EXPECT_EQ(testing::readFile(profileFile()), before);

  // Once the stored report is too old to count, the same poll stores an empty list.
  clock_.advance(117);
  (void)bridge_.exchange(Report{.tabs = {}}, std::nullopt);
  EXPECT_TRUE(storedReport().tabs.empty());
  EXPECT_EQ(storedReport().date, kNow + 117);
}

// Without lists, every previous tab is carried. An open list keeps only the listed tabs, in their
// stored order; a closed list removes tabs. Either list beyond 4096 entries is handled as shown by
// the cases, and a reported tab is stored even when it is listed as closed.
TEST_F(ExchangeTest, OpenAndClosedIDsDecideWhatIsCarriedOver) {
  struct Case {
    const char* name;
    std::optional<std::vector<std::int64_t>> open;
    std::optional<std::vector<std::int64_t>> closed;
    std::vector<std::int64_t> stored;
  };
  // 4097 IDs starting at 1000 match no stored tab. Because the list is over the limit, it counts
  // as absent and everything is carried.
  std::vector<std::int64_t> tooManyOpen(4097);
  std::iota(tooManyOpen.begin(), tooManyOpen.end(), 1000);
  std::vector<std::int64_t> manyClosed(5000, 999);
  manyClosed[4095] = 2;  // within the first 4096: used
  manyClosed[4096] = 3;  // beyond: ignored
  const Case cases[] = {
      {"no lists", std::nullopt, std::nullopt, {9, 1, 2, 3, 4}},
      {"empty open list carries nothing", std::vector<std::int64_t>{}, std::nullopt, {9}},
      {"open list keeps listed tabs", std::vector<std::int64_t>{3, 1}, std::nullopt, {9, 1, 3}},
      {"open list over 4096 counts as absent", tooManyOpen, std::nullopt, {9, 1, 2, 3, 4}},
      {"closed ids remove", std::nullopt, std::vector<std::int64_t>{2, 4}, {9, 1, 3}},
      {"only the first 4096 closed ids count", std::nullopt, manyClosed, {9, 1, 3, 4}},
      {"a reported tab that is also closed is stored", std::nullopt, std::vector<std::int64_t>{9}, {9, 1, 2, 3, 4}},
  };
  for (const auto& c : cases) {
    writeStoredReport({webTab(1), webTab(2), webTab(3), webTab(4)}, 1);
    (void)bridge_.exchange(Report{.tabs = {webTab(9)}, .openTabIDs = c.open, .closedTabIDs = c.closed}, std::nullopt);
    EXPECT_EQ(ids(storedReport().tabs), c.stored) << c.name;
  }
}

// An explicit empty open list makes this a store rather than a poll: nothing is carried, and the
// empty list is dated now.
TEST_F(ExchangeTest, EmptyOpenListIsNotAPoll) {
  writeStoredReport({webTab(1)}, 1);
  (void)bridge_.exchange(Report{.tabs = {}, .openTabIDs = std::vector<std::int64_t>{}}, std::nullopt);
  EXPECT_TRUE(storedReport().tabs.empty());
  EXPECT_EQ(storedReport().date, kNow);
}

// Tab 1's ftp URL is dropped, and so is its repeat, yet ID 1 still blocks carrying over the stored
// tab 1. The result is 5, then the carried 2.
TEST_F(ExchangeTest, ReportedIDsAreNeverCarriedOverEvenWhenDropped) {
  writeStoredReport({webTab(1), webTab(2)}, 1);
  Tab first = webTab(1);
  first.url = "ftp://site.example/";  // dropped, and so is its repeat
  (void)bridge_.exchange(Report{.tabs = {first, webTab(1), webTab(5)}}, std::nullopt);
  EXPECT_EQ(ids(storedReport().tabs), std::vector<std::int64_t>({5, 2}));
}

// 500 reported tabs leave room for the first 12 of 20 previous ones. Those carried tabs are stored
// as not playing, with spatialized cleared, and keep their other fields such as route.
TEST_F(ExchangeTest, CarriedOverTabsAreQuietAndFillUpTo512) {
  auto previous = webTabs(1000, 20);
  previous[0].route = "kept";
  writeStoredReport(previous, 1);
  (void)bridge_.exchange(Report{.tabs = webTabs(0, 500)}, std::nullopt);
  const Report stored = storedReport();
  ASSERT_EQ(stored.tabs.size(), 512u);
  for (std::size_t i = 0; i < 500; ++i) EXPECT_TRUE(stored.tabs[i].playing);
  for (std::size_t i = 500; i < 512; ++i) {
    SCOPED_TRACE(i);
    Tab quiet = previous[i - 500];
    quiet.playing = false;
    quiet.spatialized.reset();
    EXPECT_EQ(stored.tabs[i], quiet);
  }
  EXPECT_EQ(stored.tabs[500].route, "kept");
}

// The age of mix.json decides whether the answer is active, with the same 6 s and 1 s edges. An
// undecodable, oversized or missing state gives an inactive answer.
TEST_F(ExchangeTest, StateFileDecidesWhetherTheAnswerIsActive) {
  struct Case {
    const char* name;
    double stateAge;
    bool active;
  } cases[] = {
      {"5.9 s old", 5.9, true}, {"6 s old", 6, false}, {"ahead by 1 s", -1, true}, {"ahead by 2 s", -2, false}};
  for (const auto& c : cases) {
    writeFreshState("default", 1, c.stateAge);
    const auto answer = bridge_.exchange(Report{.tabs = {webTab(1)}}, std::nullopt);
    EXPECT_EQ(answer.active, c.active) << c.name;
    EXPECT_EQ(answer.mixes.size(), c.active ? 1u : 0u) << c.name;
  }

  for (const std::string& bytes : {std::string("{}"), std::string(Mailbox::maxFileBytes + 1, ' ')}) {
    testing::writeFile(dir_ / "mix.json", bytes);
    EXPECT_FALSE(bridge_.exchange(Report{.tabs = {webTab(1)}}, std::nullopt).active);
  }
  std::filesystem::remove(dir_ / "mix.json");
  EXPECT_FALSE(bridge_.exchange(Report{.tabs = {webTab(1)}}, std::nullopt).active);
}

// A single bad entry for another tab, a missing commands map or a text date makes the whole state
// unusable, so the answer is inactive.
TEST_F(ExchangeTest, StateMustDecodeWholeEvenWhereOtherTabsAreConcerned) {
  const std::string own = Bridge::tabID("default", 1);
  const std::string other = Bridge::tabID("default", 99);
  const std::string mix = R"({"gain":1,"spatial":false,"x":0,"y":0,"z":0})";
  const std::string command = R"({"id":"7C1D5E2A-3B4F-4A6C-9D8E-0F1A2B3C4D5E","date":725760000,"play":true})";
  const std::string date = R"("date":725760000)";
  struct Case {
    const char* name;
    std::string state;
    bool active;
  } cases[] = {
      {"valid", "{" + date + R"(,"mixes":{")" + own + "\":" + mix + R"(},"commands":{}})", true},
      {"another tab's mix lacks gain",
       "{" + date + R"(,"mixes":{")" + own + "\":" + mix + ",\"" + other +
           R"(":{"spatial":false,"x":0,"y":0,"z":0}},"commands":{}})",
       false},
      {"another tab's command has no UUID",
       "{" + date + R"(,"mixes":{},"commands":{")" + other + R"(":{"id":"nope","date":725760000,"play":true}}})",
       false},
      {"commands missing", "{" + date + R"(,"mixes":{}})", false},
      {"date is text", R"({"date":"now","mixes":{},"commands":{}})", false},
  };
  for (const auto& c : cases) {
    testing::writeFile(dir_ / "mix.json", c.state);
    EXPECT_EQ(bridge_.exchange(Report{.tabs = {webTab(1)}}, std::nullopt).active, c.active) << c.name;
  }

  // With duplicate names the first entry counts, as in every decoder: here a stale command
  // hides a fresh one, and the first of two mixes is delivered.
  testing::writeFile(dir_ / "mix.json",
                     "{" + date + R"(,"mixes":{")" + own + R"(":{"gain":0.25,"spatial":false,"x":0,"y":0,"z":0},")" +
                         own + "\":" + mix + R"(},"commands":{")" + own +
                         R"(":{"id":"7C1D5E2A-3B4F-4A6C-9D8E-0F1A2B3C4D5E","date":725759990,"play":true},")" + own +
                         "\":" + command + "}}");
  // The first mix, with gain 0.25, is delivered. The first command is dated 10 s before kNow, so
  // it is stale and no command is returned.
  const auto answer = bridge_.exchange(Report{.tabs = {webTab(1)}}, std::nullopt);
  ASSERT_EQ(answer.mixes.count("1"), 1u);
  EXPECT_EQ(answer.mixes.at("1").gain, 0.25f);
  EXPECT_TRUE(answer.commands.empty());
}

// A command is delivered on every exchange while it is under 6 s old: it is sent at 3 s and at 5
// s. At 6 s it is gone, while the answer stays active and the mix is still delivered.
TEST_F(ExchangeTest, CommandIsDeliveredAgainUntilItIsSixSecondsOld) {
  const double made = kNow - 3;
  writeStateAt("default", 3, kNow, made);
  const auto first = bridge_.exchange(Report{.tabs = {webTab(3)}}, std::nullopt);
  ASSERT_EQ(first.commands.count("3"), 1u);

  clock_.advance(2);  // the application keeps the state fresh; the command is now 5 s old
  writeStateAt("default", 3, clock_.now(), made);
  const auto second = bridge_.exchange(Report{.tabs = {webTab(3)}}, std::nullopt);
  ASSERT_EQ(second.commands.count("3"), 1u);
  EXPECT_EQ(second.commands.at("3").id, first.commands.at("3").id);

  clock_.advance(1);
  writeStateAt("default", 3, clock_.now(), made);
  const auto third = bridge_.exchange(Report{.tabs = {webTab(3)}}, std::nullopt);
  EXPECT_TRUE(third.active);
  EXPECT_TRUE(third.commands.empty());
  EXPECT_EQ(third.mixes.count("3"), 1u);
}

TEST_F(ExchangeTest, NegativeTabNumbersAreKeyedInDecimal) {
  // Stored reports come from outside too; their tab numbers are answered as written.
  Bridge::State state{.date = kNow};
  // The state key is built by tabID with -3, and the answer must key it as "-3".
  state.mixes[Bridge::tabID("default", -3)] = Bridge::Mix{};
  writeState(state);
  writeStoredReport({Tab{.id = -3, .url = "https://a.example/"}}, 1);
  const auto answer = bridge_.exchange(Report{.tabs = {}}, std::nullopt);
  EXPECT_EQ(answer.mixes.count("-3"), 1u);
}

// A bridge on a missing mailbox throws system_error from exchange and does not create the
// directory.
TEST_F(ExchangeTest, MissingMailboxDirectoryThrowsAndCreatesNothing) {
  const auto missing = dir_ / "missing";
  Bridge bridge(missing);
  EXPECT_THROW((void)bridge.exchange(Report{.tabs = {webTab(1)}}, std::nullopt), std::system_error);
  EXPECT_FALSE(std::filesystem::exists(missing));
}

// Failing both directory creation and writes with ENOSPC makes the store throw that code, and the
// previous profile file stays byte for byte.
TEST_F(ExchangeTest, FailedStoreThrowsAndKeepsTheOldFile) {
  writeStoredReport({webTab(1)}, 1);
  const std::string before = testing::readFile(profileFile());
  testing::FaultInjectingFileSystem failing;
  failing.failAlways(testing::FileOperation::createDirectory, ENOSPC);
  failing.failAlways(testing::FileOperation::write, ENOSPC);
  platform::ScopedFileSystem scoped(failing);
  try {
    (void)bridge_.exchange(Report{.tabs = {webTab(2)}}, std::nullopt);
    FAIL() << "expected the store to throw";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code().value(), ENOSPC);
  }
  EXPECT_EQ(testing::readFile(profileFile()), before);
}

}  // namespace
}  // namespace ovra

/*
 * Checks how Bridge::inventory reads the profile report files in a mailbox and lists their tabs.
 * Each test gets a temporary mailbox, a manual clock fixed at kNow, and a bridge on that mailbox,
 * so a report's age is set by dating it relative to kNow. The tests cover how age makes a profile
 * live, idle or left out, which files are read, and how damage drops a whole report. They also
 * cover tab order across profiles, large mailboxes read under several usable processor counts, the
 * visiting form of inventory, and that entry IDs are the keys the exchange uses for mixes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/bundle.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "tests/bridge_app/app_test_support.h"
#include "tests/support/record_printers.h"

namespace ovra::testing {
namespace {

// Reports are dated kNow minus an age in seconds.
constexpr platform::Date kNow = 725760000;

class InventoryTest : public ::testing::Test {
 protected:
  // The members are built in declaration order, so the clock is installed before the bridge is
  // built. They are destroyed in reverse, so the bridge goes before the clock is uninstalled.
  TemporaryDirectory mailbox;
  platform::ManualClock clock{kNow};
  platform::ScopedClock scopedClock{clock};
  Bridge bridge{mailbox.path()};
};

// Collects the IDs in list order, so a whole list can be compared in one check.
std::vector<std::string> ids(const std::vector<Bridge::InventoryEntry>& entries) {
  std::vector<std::string> result;
  for (const auto& entry : entries) result.push_back(entry.id);
  return result;
}

// One processor, two (too few to share out), and enough for several threads.
constexpr struct {
  std::size_t processors;
  // Paired with the processor counts so that each count runs with at least one setting, and 4 runs
  // with both.
  bool retainIdleTabs;
} kSharedOut[] = {{1, false}, {2, true}, {4, false}, {4, true}, {8, true}};

struct AgeCase {
  double age;
  bool retainIdleTabs;
  // Whether the tabs are listed as live, listed as idle, or no inventory comes back at all.
  enum { kLive, kIdle, kGone } expected;
};

TEST_F(InventoryTest, ProfileIsLiveIdleOrGoneByTheAgeOfItsReport) {
  // Ages under 6 s are live. From 6 s up to but excluding 120 s a profile is idle when retained
  // and gone otherwise. At 120 s or more it is gone either way. A report dated 1 s ahead is still
  // live, but 1.5 s or 2 s ahead is gone.
  const AgeCase cases[] = {
      {0, false, AgeCase::kLive},    {5.9, false, AgeCase::kLive}, {5.9, true, AgeCase::kLive},
      {-1, false, AgeCase::kLive},   {6, false, AgeCase::kGone},   {6, true, AgeCase::kIdle},
      {119.9, true, AgeCase::kIdle}, {120, true, AgeCase::kGone},  {120, false, AgeCase::kGone},
      {-1.5, false, AgeCase::kGone}, {-2, true, AgeCase::kGone},
  };
  const std::vector<Bridge::Tab> stored = {makeTab(3, true, true, "speakers"), makeTab(9, false, false)};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "age " << c.age << ", retainIdleTabs " << c.retainIdleTabs);
    // Every case overwrites the same profile file, so exactly one report is present per case.
    writeReport(mailbox.path(), "default", kNow - c.age, stored);
    const auto result = bridge.inventory(c.retainIdleTabs);
    if (c.expected == AgeCase::kGone) {
      EXPECT_FALSE(result.has_value());
      continue;
    }
    ASSERT_TRUE(result.has_value());
    ASSERT_EQ(result->size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
      // IDs combine the profile name with the tab's own number, so they follow report order: 3,
      // then 9.
      EXPECT_EQ((*result)[i].id, Bridge::tabID("default", stored[i].id));
      EXPECT_EQ((*result)[i].profile, "default");
      EXPECT_EQ((*result)[i].live, c.expected == AgeCase::kLive);
      // An idle tab is there, but nothing is known about its sound.
      Bridge::Tab expected = stored[i];
      if (c.expected == AgeCase::kIdle) {
        expected.playing = false;
        expected.spatialized.reset();
      }
      EXPECT_EQ((*result)[i].tab, expected);
    }
  }
}

// Checks that no inventory comes back unless some profile counts, while a counted profile with no
// tabs gives an empty list.
TEST_F(InventoryTest, NothingWhenNoProfileCountsButAnEmptyListForALiveProfileWithoutTabs) {
  EXPECT_FALSE(bridge.inventory(true).has_value()) << "empty directory";

  // mix.json lacks the "profile-" prefix, so it is never taken for a report.
  writeFile(mailbox / "mix.json", R"({"date":725760000,"mixes":{},"commands":{}})");
  EXPECT_FALSE(bridge.inventory(true).has_value()) << "only the state file";

  // An age of 10 s falls in the idle band, between 6 and 120 s.
  writeReport(mailbox.path(), "default", kNow - 10, {});
  EXPECT_FALSE(bridge.inventory(true).has_value()) << "an idle profile without tabs does not count";

  // Rewriting the same profile 1 s old makes it live, and a live profile counts even with
  // inventory(false).
  writeReport(mailbox.path(), "default", kNow - 1, {});
  const auto live = bridge.inventory(false);
  ASSERT_TRUE(live.has_value()) << "a live profile without tabs counts";
  EXPECT_TRUE(live->empty());
}

TEST_F(InventoryTest, NothingForAMissingDirectoryOrAnInertBridge) {
  // A bridge on a directory that does not exist.
  Bridge missing(mailbox / "not-there");
  EXPECT_FALSE(missing.inventory(true).has_value());

  // An empty Info dictionary: no application group and no development build.
  const platform::InfoDictionary info;
  // Installed before the default-constructed bridge, whose directory then comes out absent.
  platform::ScopedMainBundleInfo scopedInfo(info);
  Bridge inert;
  ASSERT_FALSE(inert.directory().has_value());
  EXPECT_FALSE(inert.inventory(true).has_value());
}

// Checks that only regular files named exactly "profile-<name>.json", dated, at version 1,
// parseable and no larger than the limit add tabs.
TEST_F(InventoryTest, OnlyWellFormedProfileReportFilesAreRead) {
  const auto tab = [] { return std::vector<Bridge::Tab>{makeTab(1, true)}; };
  writeReport(mailbox.path(), "good", kNow, tab());
  // Each of these would add a tab if it were taken into account.
  writeReport(mailbox.path(), "version2", kNow, tab(), 2);
  // A report without a date is not read.
  writeReport(mailbox.path(), "undated", std::nullopt, tab());
  Bridge::Report report;
  report.date = kNow;
  report.tabs = tab();
  // The same valid report bytes then go under names that differ only in case, extension or suffix.
  const std::string bytes = bridge::encode(report);
  writeFile(mailbox / "PROFILE-upper.json", bytes);
  writeFile(mailbox / "Profile-capital.json", bytes);
  writeFile(mailbox / "profile-upper-extension.JSON", bytes);
  writeFile(mailbox / "profile-leftover.json.tmp", bytes);
  writeFile(mailbox / "profile-garbage.json", "{\"version\":1,");
  std::filesystem::create_directory(mailbox / "profile-directory.json");
  // Still a valid report once the padding is skipped, but one byte over the limit.
  writeFile(mailbox / "profile-oversized.json", bytes + std::string(4'194'304 - bytes.size() + 1, ' '));

  const auto result = bridge.inventory(true);
  ASSERT_TRUE(result.has_value());
  // Only the good profile's single tab is listed.
  EXPECT_EQ(ids(*result), std::vector<std::string>{Bridge::tabID("good", 1)});

  // The limit itself is still read.
  writeFile(mailbox / "profile-oversized.json", bytes + std::string(4'194'304 - bytes.size(), ' '));
  // At exactly 4,194,304 bytes the padded report is read, adding its tab to the good one.
  EXPECT_EQ(bridge.inventory(true)->size(), 2u);
}

// Checks that damage anywhere in a report drops the whole profile, including tabs decoded before
// the damage.
TEST_F(InventoryTest, AReportDamagedAfterItsFirstTabsAddsNoneOfThem) {
  writeReport(mailbox.path(), "good", kNow, {makeTab(1, true)});
  // The date as integer text, ready to splice into hand-written JSON.
  const std::string date = std::to_string(static_cast<long long>(kNow));
  const std::string goodTab = R"({"id":2,"playing":true,"url":"https://a.example/","title":"t"})";
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"second tab damaged", R"({"date":)" + date + R"(,"version":1,"tabs":[)" + goodTab + R"(,{"id":"3"}]})"},
      {"open ids damaged", R"({"date":)" + date + R"(,"version":1,"tabs":[)" + goodTab + R"(],"openTabIDs":[1,"2"]})"},
      {"closed ids damaged",
       R"({"date":)" + date + R"(,"version":1,"tabs":[)" + goodTab + R"(],"closedTabIDs":[1.5]})"},
      {"ids not a list", R"({"date":)" + date + R"(,"version":1,"tabs":[)" + goodTab + R"(],"openTabIDs":{}})"},
  };
  // The damage is a string tab id, a string in the open ID list, a fractional closed ID, and an
  // object where an ID list belongs. Each case replaces the same damaged file.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(mailbox / "profile-damaged.json", c.bytes);
    const auto result = bridge.inventory(true);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(ids(*result), std::vector<std::string>{Bridge::tabID("good", 1)});
  }
}

// writeReport names this file "profile-.json", which is still read.
TEST_F(InventoryTest, AnEmptyProfileNameStillFormsIdentifiers) {
  writeReport(mailbox.path(), "", kNow, {makeTab(4, false)});
  const auto result = bridge.inventory(false);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(ids(*result), std::vector<std::string>{Bridge::tabID("", 4)});
}

// Checks that tabs keep their report order within a profile and that each profile's tabs stay
// together.
TEST_F(InventoryTest, TwoProfilesKeepTheirTabsTogetherInReportOrder) {
  const std::string first = "7C1D5E2A-3B4F-4A6C-9D8E-0F1A2B3C4D5E";
  // The first profile is live at age 0, and "default" at age 8 is idle. Tab 10 appears in both,
  // yet gets distinct IDs.
  writeReport(mailbox.path(), first, kNow, {makeTab(30, true), makeTab(10, false), makeTab(20, false)});
  writeReport(mailbox.path(), "default", kNow - 8, {makeTab(10, true), makeTab(5, false)});

  // Only the live profile's three tabs are listed when idle profiles are left out.
  EXPECT_EQ(bridge.inventory(false)->size(), 3u);
  const auto result = bridge.inventory(true);
  ASSERT_TRUE(result.has_value());
  ASSERT_EQ(result->size(), 5u);
  const std::vector<std::string> live = {Bridge::tabID(first, 30), Bridge::tabID(first, 10), Bridge::tabID(first, 20)};
  const std::vector<std::string> idle = {Bridge::tabID("default", 10), Bridge::tabID("default", 5)};
  // Profiles come in listing order, which is not fixed; each profile's tabs stay together.
  const auto all = ids(*result);
  // The first ID shows which profile the listing put first.
  const bool liveFirst = all.front() == live.front();
  std::vector<std::string> expected = liveFirst ? live : idle;
  // The expected list is the first profile's group followed by the other's.
  expected.insert(expected.end(), (liveFirst ? idle : live).begin(), (liveFirst ? idle : live).end());
  EXPECT_EQ(all, expected);
}

// A large mailbox is read in shares where processors allow; the result must not show it: every
// counted profile once, whole and in its own order, live or idle as its age says, and the rest
// left out.  The processors are stood in for, so that every road runs on any machine.
TEST_F(InventoryTest, AMailboxOfManyProfilesCountsEachProfileOnceAndWhole) {
  // Checks that reading a large mailbox across several usable processor counts lists each counted
  // profile exactly once, whole and in report order.
  constexpr int kProfiles = 150;
  enum Kind { kLive, kIdle, kStale, kDamaged };
  // The kinds are checked in order: damaged, then stale, then idle, else live. So 5 and 38 are
  // damaged, 3 and 10 are stale, 1 and 6 are idle, and 0 is live.
  const auto kindOf = [](int p) { return p % 11 == 5 ? kDamaged : p % 7 == 3 ? kStale : p % 5 == 1 ? kIdle : kLive; };
  const auto name = [](int p) { return "profile " + std::to_string(p); };
  for (int p = 0; p < kProfiles; ++p) {
    const Kind kind = kindOf(p);
    if (kind == kDamaged) {
      // A tab with only an id fails to decode, so the whole profile drops.
      writeFile(mailbox / ("profile-" + name(p) + ".json"), R"({"date":725760000,"version":1,"tabs":[{"id":1}]})");
      continue;
    }
    // Live profiles are 0 s old, idle ones 60 s, and stale ones 600 s, which is past the 120 s
    // cutoff.
    const platform::Date date = kind == kLive ? kNow : kind == kIdle ? kNow - 60 : kNow - 600;
    // The order p+2, 1, p+1 is neither ascending nor descending, so any reordering shows. Tab 1
    // recurs in every profile.
    writeReport(mailbox.path(), name(p), date, {makeTab(p + 2, true), makeTab(1, false), makeTab(p + 1, false)});
  }

  for (const auto& [processors, retainIdleTabs] : kSharedOut) {
    SCOPED_TRACE(::testing::Message() << processors << " processors, "
                                      << (retainIdleTabs ? "with idle tabs" : "live tabs only"));
    // Sets the usable processor count seen by the bridge for this pass.
    const platform::ScopedUsableProcessors usable(processors);
    const auto result = bridge.inventory(retainIdleTabs);
    ASSERT_TRUE(result.has_value());
    std::map<std::string, int> seen;
    // Every counted profile has exactly three tabs, so the list must split into blocks of three,
    // each one profile in report order.
    for (std::size_t i = 0; i < result->size(); i += 3) {
      // A short trailing block means a profile was cut apart.
      ASSERT_LE(i + 3, result->size());
      const std::string& profile = (*result)[i].profile;
      ++seen[profile];
      // Recovers p from the name "profile <p>".
      const int p = std::stoi(profile.substr(std::string("profile ").size()));
      SCOPED_TRACE(profile);
      EXPECT_EQ(
          ids({result->begin() + static_cast<std::ptrdiff_t>(i), result->begin() + static_cast<std::ptrdiff_t>(i + 3)}),
          (std::vector<std::string>{Bridge::tabID(profile, p + 2), Bridge::tabID(profile, 1),
                                    Bridge::tabID(profile, p + 1)}));
      for (std::size_t j = i; j < i + 3; ++j) {
        EXPECT_EQ((*result)[j].profile, profile);
        EXPECT_EQ((*result)[j].live, kindOf(p) == kLive);
      }
    }
    for (int p = 0; p < kProfiles; ++p) {
      // A count of 1 rules out duplicates, and 0 rules out profiles that should have been left
      // out. seen[...] yields 0 for profiles never listed.
      const bool counted = kindOf(p) == kLive || (retainIdleTabs && kindOf(p) == kIdle);
      EXPECT_EQ(seen[name(p)], counted ? 1 : 0) << name(p);
    }
  }
}

// The entries handed out one at a time are reused from tab to tab and profile to profile: what a
// tab does not have (a route, a spatialized flag) must not be left over from one before it.
TEST_F(InventoryTest, VisitingHandsOutExactlyTheEntriesOfTheList) {
  // The visiting form returns whether anything counted and hands each entry to the callback, which
  // keeps a copy.
  const auto visited = [&](bool retainIdleTabs) {
    std::vector<Bridge::InventoryEntry> entries;
    const bool counted = bridge.inventory(retainIdleTabs, [&](const auto& entry) { entries.push_back(entry); });
    // Mirrors the list form: absent when nothing counted.
    return counted ? std::optional(entries) : std::nullopt;
  };
  const auto expectSame = [&](bool retainIdleTabs) {
    SCOPED_TRACE(retainIdleTabs ? "with idle tabs" : "live tabs only");
    const auto list = bridge.inventory(retainIdleTabs);
    const auto visits = visited(retainIdleTabs);
    ASSERT_EQ(visits.has_value(), list.has_value());
    if (!list) return;
    ASSERT_EQ(visits->size(), list->size());
    for (std::size_t i = 0; i < list->size(); ++i) {
      SCOPED_TRACE(::testing::Message() << "entry " << i << ", " << (*list)[i].id);
      EXPECT_EQ((*visits)[i].id, (*list)[i].id);
      EXPECT_EQ((*visits)[i].tab, (*list)[i].tab);
      EXPECT_EQ((*visits)[i].profile, (*list)[i].profile);
      EXPECT_EQ((*visits)[i].live, (*list)[i].live);
    }
  };

  expectSame(true);  // nothing counts
  // A live profile with no tabs.
  writeReport(mailbox.path(), "empty", kNow, {});
  expectSame(false);  // a profile without tabs counts

  const std::string date = std::to_string(static_cast<long long>(kNow));
  for (int p = 0; p < 12; ++p) {
    const std::string profile = "p" + std::to_string(p);
    // Every fourth profile has a full first tab, with route and spatialized set, followed by a
    // damaged second tab. None of its fields may show up in the next profile's entries.
    if (p % 4 == 3) {
      writeFile(mailbox / ("profile-" + profile + ".json"),
                R"({"date":)" + date + R"(,"version":1,"tabs":[{"id":1,"playing":true,"url":"u","title":"t",)" +
                    R"("route":"r","spatialized":true},{"id":"2"}]})");
      continue;
    }
    std::vector<Bridge::Tab> tabs;
    // Each profile has between one and three tabs, alternating full and bare. A bare tab therefore
    // often follows a full one.
    for (int t = 0; t < p % 3 + 1; ++t) {
      const bool full = (p + t) % 2 == 0;
      tabs.push_back(makeTab(p * 10 + t, full, full ? std::optional(true) : std::nullopt,
                             full ? std::optional<std::string>("route " + std::to_string(t)) : std::nullopt));
    }
    // Profiles with p % 4 == 1 are 60 s old and therefore idle.
    writeReport(mailbox.path(), profile, p % 4 == 1 ? kNow - 60 : kNow, tabs);
  }
  expectSame(false);
  expectSame(true);
}

TEST_F(InventoryTest, AMailboxOfManyProfilesNoneOfWhichCountsIsNothing) {
  for (int p = 0; p < 150; ++p) writeReport(mailbox.path(), std::to_string(p), kNow - 600, {makeTab(p, true)});
  for (const std::size_t processors : {std::size_t{1}, std::size_t{8}}) {
    const platform::ScopedUsableProcessors usable(processors);
    EXPECT_FALSE(bridge.inventory(true).has_value()) << processors << " processors";
  }
}

TEST_F(InventoryTest, IdentifiersAreTheKeysUnderWhichTheExchangeLooksUpMixes) {
  const Uuid profile = *Uuid::parse("7c1d5e2a-3b4f-4a6c-9d8e-0f1a2b3c4d5e");
  Bridge::Report report;
  // Sending the report through exchange stores it for this profile. inventory(false) then finds
  // the profile live.
  report.tabs = {makeTab(42, true), makeTab(3, false)};
  (void)bridge.exchange(report, profile);

  const auto tabs = bridge.inventory(false);
  ASSERT_TRUE(tabs.has_value());
  ASSERT_EQ(tabs->size(), 2u);
  Bridge::MixMap mixes;
  // The mixes are keyed by the IDs the inventory handed out.
  mixes.emplace((*tabs)[0].id, makeMix(0.25f));
  mixes.emplace((*tabs)[1].id, makeMix(0.75f));
  bridge.publish(mixes);
  // publish queues the write, and waitUntilIdle lets it finish before the exchange reads the
  // state.
  bridge.waitUntilIdle();

  Bridge::Report poll;
  // An empty poll gets back the mixes keyed by the tab numbers as text: "42" and "3".
  const auto answer = bridge.exchange(poll, profile);
  EXPECT_TRUE(answer.active);
  ASSERT_EQ(answer.mixes.size(), 2u);
  EXPECT_EQ(answer.mixes.at("42"), makeMix(0.25f));
  EXPECT_EQ(answer.mixes.at("3"), makeMix(0.75f));
}

}  // namespace
}  // namespace ovra::testing

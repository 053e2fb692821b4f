/*
 * Tests TabPlayers, which turns the tab reports in each browser's mailbox into player views and
 * sends play, pause and volume back through a StateFile. The fixture drives it on a manual clock:
 * report() writes a profile's report file and passes the news on, and runUntil() steps the clock
 * through every time nextDue() asks for, calling runDue() at each. MemoryStateFile keeps the state
 * in memory, merges as a mailbox writer does, counts its writes and can be made to fail. The
 * service is built on the first call of players(), so a test that leaves profiles out must pass
 * them in that first call.
 */
#include "mpris/tab_players.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <memory>

#include "bridge/mailbox.h"
#include "mpris/player_name.h"
#include "platform/clock.h"
#include "tests/bridge_app/app_test_support.h"
#include "tests/support/temporary_directory.h"

namespace ovra::mpris {
namespace {

using testing::makeTab;
using testing::TemporaryDirectory;

constexpr const char* kProfile = "7C1D5E2A-3B4F-4A6C-9D8E-0F1A2B3C4D5E";
// A second Chromium profile, for identities naming the profile and for lifetimes kept per profile.
constexpr const char* kOtherProfile = "0F1A2B3C-4D5E-4A6C-9D8E-7C1D5E2A3B4F";

// The state files in memory, merged as every writer of a mailbox merges them: a change starts
// from the fresh mixes and the commands still within their lifetime.
class MemoryStateFile final : public StateFile {
 public:
  // States are keyed by the bridge's address; before any update there is nothing to read.
  std::optional<Bridge::State> read(const Bridge& bridge) override {
    const auto found = states.find(&bridge);
    if (found == states.end()) return std::nullopt;
    return found->second;
  }

  // A failing file answers with an error text before any change is applied or any write counted,
  // so a failed call leaves both states and writes as they were.
  std::optional<std::string> update(const Bridge& bridge, const Change& change) override {
    if (failing) return "could not write \"mix.json\": No space left on device";
    const double now = platform::now();
    Bridge::State next;
    if (const auto found = states.find(&bridge); found != states.end()) {
      // The mixes share the state's one date and expire together, while each command keeps only if
      // its own date is fresh.
      if (ovra::Mailbox::isFresh(found->second.date, now, Bridge::lifetime)) next.mixes = found->second.mixes;
      for (const auto& [tab, command] : found->second.commands) {
        if (ovra::Mailbox::isFresh(command.date, now, Bridge::lifetime)) next.commands.emplace(tab, command);
      }
    }
    change(next);
    next.date = now;
    states[&bridge] = next;
    ++writes;
    return std::nullopt;
  }

  std::map<const Bridge*, Bridge::State> states;
  int writes = 0;
  bool failing = false;
};

class TabPlayersTest : public ::testing::Test {
 protected:
  // clock_ is declared before scopedClock_ and so is built first, and the ScopedClock makes
  // platform::now() read the manual clock; the directories exist before the bridges are made on
  // them.
  TabPlayersTest() : scopedClock_(clock_) {
    for (const char* name : {"chromium", "firefox"}) std::filesystem::create_directories(home_ / name);
    chromium_ = std::make_unique<Bridge>(home_ / "chromium");
    firefox_ = std::make_unique<Bridge>(home_ / "firefox");
  }

  // Only the first call builds the service, so leftOutProfiles given in any later call has no
  // effect.
  TabPlayers& players(std::set<std::string> leftOutProfiles = {}) {
    if (!players_) {
      players_ = std::make_unique<TabPlayers>(
          std::vector<Mailbox>{{.browserName = "Chromium", .bridge = chromium_.get()},
                               {.browserName = "Firefox", .bridge = firefox_.get()}},
          stateFile_, std::move(leftOutProfiles), [this](const std::string& message) { log_.push_back(message); });
    }
    return *players_;
  }

  // A profile's report as its host stores it now, and the news of it.
  void report(std::size_t mailbox, const std::string& profile, std::vector<Bridge::Tab> tabs) {
    // Mailbox 0 is Chromium and any other is Firefox, as in the order of the mailboxes in
    // players().
    testing::writeReport(home_ / (mailbox == 0 ? "chromium" : "firefox"), profile, clock_.now(), std::move(tabs));
    players().reportsChanged(mailbox, std::set<std::string>{profile});
  }

  // Moves the clock to `at`, waking the service at every time it asked to be woken on the way.
  void runUntil(double at) {
    // For example, with wakes due at 3 and 5, runUntil(4) sets the clock to 3 and runs, stops
    // because 5 > 4, then sets 4 and runs once more; std::max keeps a due time already past from
    // moving the clock back.
    while (true) {
      const auto due = players().nextDue();
      if (!due || *due > at) break;
      clock_.set(std::max(clock_.now(), *due));
      players().runDue();
    }
    clock_.set(at);
    players().runDue();
  }

  static std::string nameOf(const std::string& browser, const std::string& profile, std::int64_t tab) {
    // Dereferences the optional, so only for names playerName accepts.
    return playerName(browser, profile, tab)->busName;
  }

  bool hasPlayer(const std::string& name) { return players().players().contains(name); }
  const PlayerView& view(const std::string& name) { return players().players().at(name); }
  // at() throws when nothing was written for that bridge yet.
  Bridge::State& state(const Bridge& bridge) { return stateFile_.states.at(&bridge); }

  platform::ManualClock clock_;
  platform::ScopedClock scopedClock_;
  TemporaryDirectory home_;
  std::unique_ptr<Bridge> chromium_;
  std::unique_ptr<Bridge> firefox_;
  MemoryStateFile stateFile_;
  std::vector<std::string> log_;
  std::unique_ptr<TabPlayers> players_;
};

// Tab 8 has never been heard playing and gets no player, so two players show, not three.
TEST_F(TabPlayersTest, OnePlayerPerPlayingTabOfEveryBrowserAndProfile) {
  report(0, kProfile, {makeTab(7, true), makeTab(8, false)});
  report(1, "default", {makeTab(3, true)});
  const auto& shown = players().players();
  ASSERT_EQ(shown.size(), 2u);
  const auto tab7 = nameOf("Chromium", kProfile, 7);
  ASSERT_TRUE(shown.contains(tab7));
  EXPECT_TRUE(shown.contains(nameOf("Firefox", "default", 3)));
  const PlayerView& player = shown.at(tab7);
  EXPECT_EQ(player.title, "Tab 7");
  EXPECT_EQ(player.url, "https://example.com/7");
  EXPECT_EQ(player.identity, "Chromium \u2014 Tab 7");
  EXPECT_EQ(player.trackPath, playerName("Chromium", kProfile, 7)->trackPath);
  EXPECT_TRUE(player.playing);
  EXPECT_EQ(player.volume, 1.0);
}

TEST_F(TabPlayersTest, IdentityNamesTheProfileOnlyWhenTheBrowserHasSeveral) {
  report(0, kProfile, {makeTab(7, true)});
  EXPECT_EQ(view(nameOf("Chromium", kProfile, 7)).identity, "Chromium \u2014 Tab 7");
  // A second Chromium profile makes the identity name the first block of the UUID.
  report(0, kOtherProfile, {makeTab(1, false)});
  EXPECT_EQ(view(nameOf("Chromium", kProfile, 7)).identity, "Chromium (7C1D5E2A) \u2014 Tab 7");
  // Another browser's profiles do not count.
  report(1, "default", {makeTab(3, true)});
  EXPECT_EQ(view(nameOf("Firefox", "default", 3)).identity, "Firefox \u2014 Tab 3");
}

TEST_F(TabPlayersTest, ATabThatGoesAwayTakesItsPlayerWithIt) {
  const auto tab7 = nameOf("Chromium", kProfile, 7);
  const auto tab9 = nameOf("Chromium", kProfile, 9);
  report(0, kProfile, {makeTab(7, true), makeTab(9, true)});
  ASSERT_TRUE(hasPlayer(tab7));

  // Closed: the next report leaves it out.
  report(0, kProfile, {makeTab(9, true)});
  EXPECT_FALSE(hasPlayer(tab7));
  EXPECT_TRUE(hasPlayer(tab9));

  // The browser stops reporting: the tab is gone once the report is the bridge's lifetime old,
  // and its player within two seconds of that.
  const double lastReport = clock_.now();
  // Just inside the lifetime the player stays; two seconds past it, it is gone.
  runUntil(lastReport + Bridge::lifetime - 0.1);
  EXPECT_TRUE(hasPlayer(tab9));
  runUntil(lastReport + Bridge::lifetime + 2);
  EXPECT_FALSE(hasPlayer(tab9));
  EXPECT_TRUE(players().players().empty());
}

// Another profile of the same browser reporting on does not keep a quiet one's tabs alive.
TEST_F(TabPlayersTest, AProfileThatStopsReportingLosesItsPlayersWhileAnotherReportsOn) {
  const auto quiet = nameOf("Chromium", kProfile, 7);
  const auto busy = nameOf("Chromium", kOtherProfile, 1);
  report(0, kProfile, {makeTab(7, true)});
  const double lastReport = clock_.now();
  // Every 1.5 seconds the other profile reports, and the quiet profile's player must last only
  // while its own report is within the lifetime.
  for (double at = lastReport; at <= lastReport + Bridge::lifetime + 2; at += 1.5) {
    runUntil(at);
    report(0, kOtherProfile, {makeTab(1, true)});
    if (at < lastReport + Bridge::lifetime) {
      EXPECT_TRUE(hasPlayer(quiet)) << at - lastReport;
    }
  }
  runUntil(lastReport + Bridge::lifetime + 2);
  EXPECT_FALSE(hasPlayer(quiet));
  EXPECT_TRUE(hasPlayer(busy));
}

TEST_F(TabPlayersTest, ASilentTabKeepsItsPlayerForTheGracePeriodOnly) {
  const auto tab7 = nameOf("Chromium", kProfile, 7);
  report(0, kProfile, {makeTab(7, true)});
  clock_.advance(1);
  report(0, kProfile, {makeTab(7, false)});
  const double silent = clock_.now();
  ASSERT_TRUE(hasPlayer(tab7));
  EXPECT_FALSE(view(tab7).playing);
  // The profile keeps reporting meanwhile.
  for (double at = silent + 2; at < silent + TabPlayers::kSilenceGrace; at += 2) {
    runUntil(at);
    report(0, kProfile, {makeTab(7, false)});
  }
  runUntil(silent + TabPlayers::kSilenceGrace - 0.1);
  EXPECT_TRUE(hasPlayer(tab7));
  // At exactly kSilenceGrace after that report the player is gone.
  runUntil(silent + TabPlayers::kSilenceGrace);
  EXPECT_FALSE(hasPlayer(tab7));
  // Playing again brings it back.
  report(0, kProfile, {makeTab(7, true)});
  EXPECT_TRUE(hasPlayer(tab7));
}

TEST_F(TabPlayersTest, ATabPausedThroughItsPlayerKeepsItWhileItLives) {
  const auto tab7 = nameOf("Chromium", kProfile, 7);
  report(0, kProfile, {makeTab(7, true)});
  // nullopt means the command was written, keyed by the tab's Bridge::tabID and dated now.
  ASSERT_EQ(players().sendPlayback(tab7, false), std::nullopt);
  const auto& command = state(*chromium_).commands.at(Bridge::tabID(kProfile, 7));
  EXPECT_FALSE(command.play);
  EXPECT_EQ(command.date, clock_.now());

  // The pause reaches the tab with its next report, and then for a long while nothing plays.
  for (int second = 1; second <= 60; ++second) {
    runUntil(clock_.now() + 1);
    report(0, kProfile, {makeTab(7, false)});
  }
  ASSERT_TRUE(hasPlayer(tab7));
  EXPECT_FALSE(view(tab7).playing);

  report(0, kProfile, {});
  EXPECT_FALSE(hasPlayer(tab7));
}

TEST_F(TabPlayersTest, PlayPauseAndToggleSendTheCommandTheyName) {
  struct Case {
    const char* what;
    bool tabPlays;
    std::optional<bool> request;
    bool sent;
  };
  // A toggle sends the opposite of what the tab's last report said, and a plain play or pause
  // sends what it names.
  const Case cases[] = {{"play", false, true, true},
                        {"pause", true, false, false},
                        {"toggle while playing", true, std::nullopt, false},
                        {"toggle while paused", false, std::nullopt, true}};
  const auto tab7 = nameOf("Chromium", kProfile, 7);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A player to start from, then the tab in the state the case needs.
    report(0, kProfile, {makeTab(7, true)});
    report(0, kProfile, {makeTab(7, c.tabPlays)});
    ASSERT_EQ(players().sendPlayback(tab7, c.request), std::nullopt);
    EXPECT_EQ(state(*chromium_).commands.at(Bridge::tabID(kProfile, 7)).play, c.sent);
    // Each case's command gets a later date than the one before.
    clock_.advance(1);
  }
  EXPECT_EQ(players().sendPlayback(nameOf("Chromium", kProfile, 99), false), "the player's tab is gone");
}

TEST_F(TabPlayersTest, AFailedWriteIsAnsweredAndChangesNothing) {
  const auto tab7 = nameOf("Chromium", kProfile, 7);
  report(0, kProfile, {makeTab(7, true)});
  stateFile_.failing = true;
  // Both calls answer with an error, and since the pause was never written the tab counts as
  // merely silent.
  EXPECT_NE(players().sendPlayback(tab7, false), std::nullopt);
  EXPECT_NE(players().setVolume(tab7, 0.5), std::nullopt);
  // Not paused through the player after all: silence ends it after the grace period.
  report(0, kProfile, {makeTab(7, false)});
  const double silent = clock_.now();
  for (double at = silent + 2; at <= silent + TabPlayers::kSilenceGrace + 2; at += 2) {
    runUntil(at);
    report(0, kProfile, {makeTab(7, false)});
  }
  EXPECT_FALSE(hasPlayer(tab7));
  EXPECT_EQ(stateFile_.writes, 0);
}

TEST_F(TabPlayersTest, VolumeIsTheTabsGainAndKeepsEveryOtherMix) {
  const auto tab7 = nameOf("Chromium", kProfile, 7);
  report(0, kProfile, {makeTab(7, true), makeTab(8, true)});
  const std::string id7 = Bridge::tabID(kProfile, 7);
  const std::string id8 = Bridge::tabID(kProfile, 8);
  // Published by the application: a spatial mix for both tabs.
  stateFile_.states[chromium_.get()] = Bridge::State{
      .date = clock_.now(), .mixes = {{id7, testing::makeMix(0.8f, 0.3f)}, {id8, testing::makeMix(0.6f)}}};
  players().stateChanged(0);
  // The volume is the float gain widened, so it equals static_cast<double>(0.8f), not 0.8.
  EXPECT_EQ(view(tab7).volume, static_cast<double>(0.8f));

  struct Case {
    double volume;
    float gain;
  };
  // Volumes clamp to 0..1 (1.5 gives gain 1, -0.2 gives 0), the mix's other value 0.3 is kept, and
  // tab 8's mix stays as it was.
  for (const Case c : {Case{0.25, 0.25f}, Case{1.5, 1.0f}, Case{-0.2, 0.0f}, Case{0.0, 0.0f}}) {
    SCOPED_TRACE(c.volume);
    ASSERT_EQ(players().setVolume(tab7, c.volume), std::nullopt);
    Bridge::Mix expected = testing::makeMix(c.gain, 0.3f);
    EXPECT_EQ(state(*chromium_).mixes.at(id7), expected);
    EXPECT_EQ(state(*chromium_).mixes.at(id8), testing::makeMix(0.6f));
    EXPECT_EQ(view(tab7).volume, static_cast<double>(c.gain));
  }
  const int writes = stateFile_.writes;
  // NaN is refused with an error and nothing is written.
  EXPECT_NE(players().setVolume(tab7, std::nan("")), std::nullopt);
  EXPECT_EQ(stateFile_.writes, writes);

  // A tab without a mix gets the neutral one.
  ASSERT_EQ(players().setVolume(nameOf("Chromium", kProfile, 8), 0.5), std::nullopt);
  // With tab 8's mix removed behind the service's back, setting the same volume again still
  // writes, now a default Mix with only the gain set.
  stateFile_.states[chromium_.get()].mixes.erase(id8);
  ASSERT_EQ(players().setVolume(nameOf("Chromium", kProfile, 8), 0.5), std::nullopt);
  EXPECT_EQ(state(*chromium_).mixes.at(id8), Bridge::Mix{.gain = 0.5f});
}

TEST_F(TabPlayersTest, VolumeFollowsTheStateFileAndItsLifetime) {
  const auto tab7 = nameOf("Chromium", kProfile, 7);
  report(0, kProfile, {makeTab(7, true)});
  const double written = clock_.now();
  stateFile_.states[chromium_.get()] =
      Bridge::State{.date = written, .mixes = {{Bridge::tabID(kProfile, 7), testing::makeMix(0.5f)}}};
  players().stateChanged(0);
  EXPECT_EQ(view(tab7).volume, 0.5);
  // Nobody keeps the file fresh: the tab has its own sound back, and its player says so.
  for (double at = written + 1; at < written + Bridge::lifetime; at += 1) {
    runUntil(at);
    report(0, kProfile, {makeTab(7, true)});
  }
  EXPECT_EQ(view(tab7).volume, 0.5);
  // The volume follows the file only while its date is fresh; at exactly the lifetime the file no
  // longer counts and the volume falls back to 1.0, though reports went on.
  runUntil(written + Bridge::lifetime);
  EXPECT_EQ(view(tab7).volume, 1.0);
}

TEST_F(TabPlayersTest, AVolumeStaysPublishedWhileTheTabLivesUntilAnotherWriterChangesIt) {
  const auto tab7 = nameOf("Chromium", kProfile, 7);
  const std::string id7 = Bridge::tabID(kProfile, 7);
  report(0, kProfile, {makeTab(7, true)});
  ASSERT_EQ(players().setVolume(tab7, 0.25), std::nullopt);
  const double set = clock_.now();

  // The tab lives on (silent too) well past the state file's lifetime: the file stays fresh.
  for (double at = set + 0.5; at <= set + 30; at += 0.5) {
    runUntil(at);
    // fmod picks one step in three: reports come at 1.5, 3, 4.5 seconds and so on, playing for the
    // first 15 seconds and silent after.
    if (std::fmod(at - set, 1.5) < 0.5) report(0, kProfile, {makeTab(7, at - set < 15)});
    ASSERT_TRUE(ovra::Mailbox::isFresh(state(*chromium_).date, clock_.now(), Bridge::lifetime)) << at - set;
    ASSERT_EQ(state(*chromium_).mixes.at(id7).gain, 0.25f);
  }

  // Someone else publishes another gain for the tab: theirs stays, and ours is not written again.
  report(0, kProfile, {makeTab(7, true)});
  // Another writer's gain of 0.9 replaces ours in the file.
  stateFile_.states[chromium_.get()] = Bridge::State{.date = clock_.now(), .mixes = {{id7, testing::makeMix(0.9f)}}};
  players().stateChanged(0);
  EXPECT_EQ(view(tab7).volume, static_cast<double>(0.9f));
  const int writes = stateFile_.writes;
  const double changed = clock_.now();
  for (double at = changed + 1; at < changed + 20; at += 1) {
    runUntil(at);
    report(0, kProfile, {makeTab(7, true)});
  }
  // From then on the service writes nothing: the other writer's gain is left alone.
  EXPECT_EQ(stateFile_.writes, writes);
  EXPECT_EQ(state(*chromium_).mixes.at(id7), testing::makeMix(0.9f));
}

TEST_F(TabPlayersTest, AVolumeIsNoLongerKeptOnceItsTabIsGone) {
  const auto tab7 = nameOf("Chromium", kProfile, 7);
  report(0, kProfile, {makeTab(7, true)});
  ASSERT_EQ(players().setVolume(tab7, 0.25), std::nullopt);
  // The report without tab 7 ends the keeping, so no write follows and nothing is due.
  report(0, kProfile, {});
  const int writes = stateFile_.writes;
  runUntil(clock_.now() + 60);
  EXPECT_EQ(stateFile_.writes, writes);
  EXPECT_EQ(players().nextDue(), std::nullopt);
}

TEST_F(TabPlayersTest, LeftOutProfilesGetNoPlayer) {
  // The lower-case spelling still leaves out kProfile, which its report spells in upper case, and
  // "default" leaves out Firefox's default, so only the other Chromium profile gets a player.
  players({"7c1d5e2a-3b4f-4a6c-9d8e-0f1a2b3c4d5e", "default"});
  report(0, kProfile, {makeTab(7, true)});
  report(0, kOtherProfile, {makeTab(1, true)});
  report(1, "default", {makeTab(3, true)});
  ASSERT_EQ(players().players().size(), 1u);
  EXPECT_TRUE(hasPlayer(nameOf("Chromium", kOtherProfile, 1)));
}

TEST_F(TabPlayersTest, PlayersAreBounded) {
  std::vector<Bridge::Tab> tabs;
  for (int id = 1; id <= 100; ++id) tabs.push_back(makeTab(id, true));
  // A hundred playing tabs give exactly kMaxPlayers players.
  report(0, kProfile, tabs);
  EXPECT_EQ(players().players().size(), TabPlayers::kMaxPlayers);
}

TEST_F(TabPlayersTest, NothingIsDueWhenNothingHappens) {
  // News with no profiles and a state not yet written set up no wake at all.
  players().reportsChanged(0);
  players().stateChanged(0);
  runUntil(clock_.now() + 10);
  EXPECT_EQ(players().nextDue(), std::nullopt);
}

}  // namespace
}  // namespace ovra::mpris

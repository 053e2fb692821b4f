/*
 * Checks how the bridge writes mix.json, the state file that holds mixes and playback commands.
 * publish and sendPlayback queue a write, and waitUntilIdle lets it finish. The fixture counts
 * writes through a fault-injecting file system installed for each test. PublishingTest covers when
 * unchanged mixes are rewritten, that changed mixes go out at once, what failed writes and
 * unencodable mixes leave behind, and that destroying a bridge runs its queued write. PlaybackTest
 * adds one live and one idle profile report and checks which commands are accepted, how they
 * replace each other, and when they expire.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <limits>

#include "platform/bundle.h"
#include "platform/clock.h"
#include "tests/bridge_app/app_test_support.h"
#include "tests/support/fault_injecting_file_system.h"
#include "tests/support/record_printers.h"

namespace ovra::testing {
namespace {

constexpr platform::Date kStart = 725760000;

class PublishingTest : public ::testing::Test {
 protected:
  // Publishes and waits for the queued write; true when "mix.json" was replaced.
  bool publishWrites(const Bridge::MixMap& mixes, bool keepAlive) {
    const auto before = files.calls(FileOperation::write);
    bridge.publish(mixes, keepAlive);
    bridge.waitUntilIdle();
    return files.calls(FileOperation::write) != before;
  }

  Bridge::State state() {
    auto result = readStateFile(mailbox.path());
    // Throwing here fails the calling test when no state file exists.
    if (!result) throw std::runtime_error("no mix.json");
    return *result;
  }

  // Declaration order installs the clock and file system before the bridge is built and keeps them
  // installed until after it is destroyed, so a write queued at destruction still goes through
  // them.
  TemporaryDirectory mailbox;
  platform::ManualClock clock{kStart};
  platform::ScopedClock scopedClock{clock};
  FaultInjectingFileSystem files;
  platform::ScopedFileSystem scopedFiles{files};
  Bridge bridge{mailbox.path()};
};

TEST_F(PublishingTest, AnInertBridgeQueuesAndWritesNothing) {
  const platform::InfoDictionary info;
  platform::ScopedMainBundleInfo scopedInfo(info);
  Bridge inert;
  ASSERT_FALSE(inert.directory().has_value());
  // The publication is queued on a bridge with no directory.
  inert.publish({{Bridge::tabID("default", 1), makeMix(1)}});
  inert.waitUntilIdle();
  // No write reached the file system.
  EXPECT_EQ(files.calls(FileOperation::write), 0u);
  // Playback commands are refused as well.
  EXPECT_FALSE(inert.sendPlayback(Bridge::tabID("default", 1), true));
}

TEST_F(PublishingTest, TheFirstPublicationWritesEvenEmptyMixesWithoutKeepAlive) {
  // The first publication writes even an empty map without keep-alive, dated at the clock's
  // kStart.
  EXPECT_TRUE(publishWrites({}, false));
  const auto written = state();
  EXPECT_EQ(written.date, kStart);
  EXPECT_TRUE(written.mixes.empty());
  EXPECT_TRUE(written.commands.empty());
  // The file is readable and writable by its owner only.
  EXPECT_EQ(std::filesystem::status(mailbox / "mix.json").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

struct RewriteCase {
  const char* name;
  // Whether both publications carry an empty map.
  bool empty;
  bool keepAlive;
  double after;  // seconds after the first write
  // Whether the second publication is expected to rewrite the file.
  bool writes;
};

TEST_F(PublishingTest, UnchangedMixesAreRewrittenOnlyAfterTheRewriteInterval) {
  // Unchanged mixes are rewritten once 1.5 s have passed, even without keep-alive. An empty map is
  // rewritten only with keep-alive, and without it never, even after an hour. A clock set 5 s back
  // rewrites nothing.
  const RewriteCase cases[] = {
      {"1 s, keep-alive", false, true, 1, false},
      {"just under 1.5 s", false, true, 1.499, false},
      {"1.5 s", false, true, 1.5, true},
      {"2 s, keep-alive", false, true, 2, true},
      {"2 s, mixes without keep-alive", false, false, 2, true},
      {"2 s, empty with keep-alive", true, true, 2, true},
      {"2 s, empty without keep-alive", true, false, 2, false},
      {"an hour, empty without keep-alive", true, false, 3600, false},
      {"clock set back", false, true, -5, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own directory and bridge so that its first write starts the interval. The
    // clock and file system are shared across cases.
    TemporaryDirectory directory;
    Bridge fresh(directory.path());
    const Bridge::MixMap mixes =
        c.empty ? Bridge::MixMap() : Bridge::MixMap{{Bridge::tabID("default", 1), makeMix(0.5f)}};
    // The shared clock is reset because earlier cases moved it.
    clock.set(kStart);
    fresh.publish(mixes, c.keepAlive);
    fresh.waitUntilIdle();
    clock.set(kStart + c.after);
    const auto before = files.calls(FileOperation::write);
    fresh.publish(mixes, c.keepAlive);
    fresh.waitUntilIdle();
    EXPECT_EQ(files.calls(FileOperation::write) != before, c.writes);
    // The file's date shows which publication last wrote it.
    EXPECT_EQ(readStateFile(directory.path())->date, c.writes ? kStart + c.after : kStart);
  }
}

TEST_F(PublishingTest, ChangedMixesAreWrittenAtOnce) {
  const std::string tab = Bridge::tabID("default", 1);
  ASSERT_TRUE(publishWrites({{tab, makeMix(0.5f)}}, true));
  // Steps of 0.1 s keep every publication well inside the rewrite interval, so only a change can
  // cause a write.
  clock.advance(0.1);
  EXPECT_TRUE(publishWrites({{tab, makeMix(0.6f)}}, false)) << "gain";
  clock.advance(0.1);
  // An absent earlyReflections and 0.0 count as different.
  EXPECT_TRUE(publishWrites({{tab, makeMix(0.6f, 0.0f)}}, false)) << "earlyReflections absent, then present";
  clock.advance(0.1);
  EXPECT_TRUE(publishWrites({}, false)) << "mixes cleared";
  EXPECT_TRUE(state().mixes.empty());
  clock.advance(0.1);
  EXPECT_FALSE(publishWrites({}, true)) << "unchanged, 0.1 s after the last write";
}

TEST_F(PublishingTest, AFailedWriteKeepsTheLastSuccessfulWriteTime) {
  const std::string tab = Bridge::tabID("default", 1);
  ASSERT_TRUE(publishWrites({{tab, makeMix(0.5f)}}, true));

  // Every write now fails with EIO.
  files.failAlways(FileOperation::write, EIO);
  clock.set(kStart + 1);
  bridge.publish({{tab, makeMix(0.7f)}}, true);
  bridge.waitUntilIdle();
  // Writes succeed again from here on.
  files.clear();
  EXPECT_EQ(state().mixes.at(tab), makeMix(0.5f)) << "the old file stays whole";

  // The changed mixes are now in memory; their retry is timed from the write at kStart.
  clock.set(kStart + 1.2);
  // 1.2 s since the last successful write at kStart is under 1.5 s, so no write occurs even though
  // the file still holds 0.5.
  EXPECT_FALSE(publishWrites({{tab, makeMix(0.7f)}}, true));
  clock.set(kStart + 1.5);
  // At 1.5 s the interval is reached and the file is rewritten.
  EXPECT_TRUE(publishWrites({{tab, makeMix(0.7f)}}, true));
  EXPECT_EQ(state().mixes.at(tab), makeMix(0.7f));
  EXPECT_EQ(state().date, kStart + 1.5);
}

TEST_F(PublishingTest, AfterAFailedFirstWriteTheNextPublicationRetriesAtOnce) {
  // The very first write fails, so no successful write time exists yet.
  files.failAlways(FileOperation::write, EIO);
  bridge.publish({}, false);
  bridge.waitUntilIdle();
  files.clear();
  clock.advance(0.1);
  // Just 0.1 s later the next publication writes anyway.
  EXPECT_TRUE(publishWrites({}, false));
}

TEST_F(PublishingTest, AMixThatCannotBeEncodedLeavesTheOldFile) {
  const std::string tab = Bridge::tabID("default", 1);
  ASSERT_TRUE(publishWrites({{tab, makeMix(0.5f)}}, true));
  const auto before = files.calls(FileOperation::write);
  // An infinite gain cannot be encoded, so no write is attempted.
  bridge.publish({{tab, makeMix(std::numeric_limits<float>::infinity())}}, true);
  bridge.waitUntilIdle();
  EXPECT_EQ(files.calls(FileOperation::write), before);
  EXPECT_EQ(state().mixes.at(tab), makeMix(0.5f));
}

TEST_F(PublishingTest, DestroyingABridgeRunsItsQueuedWrite) {
  {
    // The bridge is destroyed without waiting for its queued write.
    Bridge shortLived(mailbox.path());
    shortLived.publish({{Bridge::tabID("default", 2), makeMix(0.3f)}}, true);
  }
  // The write ran during destruction.
  EXPECT_EQ(state().mixes.size(), 1u);
}

class PlaybackTest : public PublishingTest {
 protected:
  void SetUp() override {
    // The "live" report is dated now, and the "idle" report is 30 s old.
    writeReport(mailbox.path(), "live", kStart, {makeTab(1, true), makeTab(2, false)});
    writeReport(mailbox.path(), "idle", kStart - 30, {makeTab(3, true)});
  }

  // Sends and waits; the command written for the tab, if any.
  std::optional<Bridge::Command> send(const std::string& tab, std::optional<bool> play, bool expectQueued = true) {
    // The returned value tells whether the command was accepted and queued.
    EXPECT_EQ(bridge.sendPlayback(tab, play), expectQueued);
    bridge.waitUntilIdle();
    const auto written = readStateFile(mailbox.path());
    // Nothing comes back when there is no state file or no command for this tab.
    if (!written || !written->commands.contains(tab)) return std::nullopt;
    return written->commands.at(tab);
  }
};

TEST_F(PlaybackTest, AToggleAsksATabOfALiveProfileForTheOppositeOfWhatItDoes) {
  // Tab 1 is playing, so a toggle asks it to pause.
  const auto pause = send(Bridge::tabID("live", 1), std::nullopt);
  ASSERT_TRUE(pause.has_value());
  EXPECT_FALSE(pause->play);
  EXPECT_EQ(pause->date, kStart);

  // Tab 2 is not playing, so a toggle asks it to play.
  const auto play = send(Bridge::tabID("live", 2), std::nullopt);
  ASSERT_TRUE(play.has_value());
  EXPECT_TRUE(play->play);
}

TEST_F(PlaybackTest, ATabOfAnIdleProfileTakesPlayOrPauseButNoToggle) {
  const std::string idle = Bridge::tabID("idle", 3);
  // A toggle for a tab of an idle profile is refused, and nothing is written.
  EXPECT_FALSE(send(idle, std::nullopt, false).has_value());
  EXPECT_EQ(files.calls(FileOperation::write), 0u);

  const auto play = send(idle, true);
  ASSERT_TRUE(play.has_value());
  EXPECT_TRUE(play->play);
  const auto pause = send(idle, false);
  ASSERT_TRUE(pause.has_value());
  EXPECT_FALSE(pause->play);
}

TEST_F(PlaybackTest, AnUnknownTabIsRefusedAndNothingIsWritten) {
  // An unknown tab number and an ID that names no tab are both refused.
  EXPECT_FALSE(bridge.sendPlayback(Bridge::tabID("live", 99), true));
  EXPECT_FALSE(bridge.sendPlayback("extension-not-a-tab", false));
  bridge.waitUntilIdle();
  EXPECT_EQ(files.calls(FileOperation::write), 0u);
}

TEST_F(PlaybackTest, ALaterCommandForTheSameTabReplacesTheEarlierOne) {
  const std::string tab = Bridge::tabID("live", 1);
  const std::string other = Bridge::tabID("live", 2);
  // The other tab's command must survive while the first tab's commands replace each other.
  ASSERT_TRUE(bridge.sendPlayback(other, true));
  ASSERT_TRUE(bridge.sendPlayback(tab, true));
  clock.advance(0.01);
  // Sent 0.01 s later, this command replaces the earlier one for the same tab.
  ASSERT_TRUE(bridge.sendPlayback(tab, false));
  bridge.waitUntilIdle();
  const auto written = state();
  ASSERT_EQ(written.commands.size(), 2u);
  EXPECT_FALSE(written.commands.at(tab).play);
  EXPECT_EQ(written.commands.at(tab).date, kStart + 0.01);
  EXPECT_TRUE(written.commands.at(other).play);
  // Commands for different tabs carry distinct ids.
  EXPECT_NE(written.commands.at(tab).id, written.commands.at(other).id);
}

TEST_F(PlaybackTest, CommandsExpireSixSecondsAfterTheyWereMade) {
  const std::string tab = Bridge::tabID("live", 1);
  const auto made = send(tab, true);
  ASSERT_TRUE(made.has_value());

  // Changed mixes force a write at each step.
  clock.set(kStart + 5.9);
  // At 5.9 s the command is still written, unchanged.
  ASSERT_TRUE(publishWrites({{tab, makeMix(0.1f)}}, true));
  ASSERT_TRUE(state().commands.contains(tab));
  EXPECT_EQ(state().commands.at(tab), *made) << "a command keeps its identity";

  clock.set(kStart + 6);
  // At exactly 6 s the command is dropped.
  ASSERT_TRUE(publishWrites({{tab, makeMix(0.2f)}}, true));
  EXPECT_FALSE(state().commands.contains(tab));

  // Moving the clock back to 0.5 s does not bring the dropped command back.
  clock.set(kStart + 0.5);
  ASSERT_TRUE(publishWrites({{tab, makeMix(0.3f)}}, true));
  EXPECT_FALSE(state().commands.contains(tab)) << "an expired command stays gone";
}

TEST_F(PlaybackTest, CommandsAndMixesShareTheStateFile) {
  // Checks that a mix and a command for the same tab end up together in one state file.
  const std::string tab = Bridge::tabID("live", 2);
  ASSERT_TRUE(publishWrites({{tab, makeMix(0.4f)}}, true));
  ASSERT_TRUE(send(tab, true).has_value());
  const auto written = state();
  EXPECT_EQ(written.mixes.at(tab), makeMix(0.4f));
  EXPECT_TRUE(written.commands.at(tab).play);
}

}  // namespace
}  // namespace ovra::testing

// What the application side's writer of "mix.json" leaves behind and tells: why a write
// failed, for the tools that must say so, and the sweep of temporaries killed writers left.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <functional>
#include <limits>

#include "platform/abandoned_temporaries.h"
#include "platform/clock.h"
#include "platform/file_lock.h"
#include "tests/bridge_app/app_test_support.h"
#include "tests/support/fault_injecting_file_system.h"
#include "tests/support/lock_shapes.h"
#include "tests/support/modification_date.h"
#include "tests/support/stepping_clock.h"

namespace ovra::testing {
namespace {

namespace fs = std::filesystem;

constexpr platform::Date kStart = 725760000;

// Each test gets its own mailbox, a manual clock that stands still until advanced, and a
// fault-injecting file system. Members build in declaration order, so the scoped installers wrap a
// clock and a file system that already exist, and they are undone before those are destroyed.
class StateWriteTest : public ::testing::Test {
 public:
  TemporaryDirectory mailbox;
  platform::ManualClock clock{kStart};
  platform::ScopedClock scopedClock{clock};
  FaultInjectingFileSystem files;
  platform::ScopedFileSystem scopedFiles{files};
};

// Each case arranges one failure, publishes on a fresh bridge and checks the file, error code and
// reason. The reason is the system's wording for the errno, except in the NaN case, which names
// the encoding problem instead.
TEST_F(StateWriteTest, AFailedWriteTellsWhichFileAndWhatTheSystemSaid) {
  struct Case {
    const char* name;
    std::function<void(StateWriteTest&)> arrange;
    fs::path file;  // relative to the mailbox
    std::error_code code;
    std::string reason;
    Bridge::MixMap mixes;
  };
  const Bridge::MixMap someMixes{{Bridge::tabID("default", 1), makeMix(0.5f)}};
  const Case cases[] = {
      {"a directory in place of mix.json", [](StateWriteTest& t) { fs::create_directory(t.mailbox / "mix.json"); },
       "mix.json", std::make_error_code(std::errc::is_a_directory), "Is a directory", someMixes},
      {"a full disk", [](StateWriteTest& t) { t.files.failAlways(FileOperation::write, ENOSPC); }, "mix.json",
       std::make_error_code(std::errc::no_space_on_device), "No space left on device", someMixes},
      {"a read-only file system", [](StateWriteTest& t) { t.files.failAlways(FileOperation::write, EROFS); },
       "mix.json", std::make_error_code(std::errc::read_only_file_system), "Read-only file system", someMixes},
      {"a mix that has no JSON form",
       [](StateWriteTest&) {},
       "mix.json",
       std::make_error_code(std::errc::invalid_argument),
       "a float that is NaN or infinite has no JSON form",
       {{Bridge::tabID("default", 1), makeMix(std::numeric_limits<float>::quiet_NaN())}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing the injected faults, and using remove_all because one case makes mix.json a
    // directory, keeps one case from leaking into the next.
    files.clear();
    fs::remove_all(mailbox / "mix.json");
    c.arrange(*this);
    Bridge bridge(mailbox.path());
    // A new bridge reports no failure until it has published.
    EXPECT_EQ(bridge.lastWriteFailure(), std::nullopt);

    bridge.publish(c.mixes);
    const auto failure = bridge.lastWriteFailure();
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->file, mailbox.path() / c.file);
    EXPECT_EQ(failure->code, c.code);
    EXPECT_EQ(failure->reason, c.reason);
  }
}

// For each lock shape that is refused, a valid state is first written by an earlier bridge. The
// lock is then replaced by the shape. The next publish must fail naming the lock, what is wrong
// with it and its fix, and it must leave mix.json byte for byte as it was.
TEST_F(StateWriteTest, ALockFileThatCannotServeStopsTheWriteWithItsReasonAndFix) {
  const Bridge::MixMap before{{Bridge::tabID("default", 1), makeMix(0.5f)}};
  const Bridge::MixMap after{{Bridge::tabID("default", 1), makeMix(0.25f)}};
  for (const auto& shape : refusedLockShapes()) {
    SCOPED_TRACE(shape.name);
    TemporaryDirectory box;
    const fs::path lock = box / ".mix.json.lock";
    {
      Bridge earlier(box.path());
      earlier.publish(before);
      ASSERT_EQ(earlier.lastWriteFailure(), std::nullopt);
    }
    const std::string written = readFile(box / "mix.json");
    // The first publish left a lock file behind; it is removed so the shape can take its path.
    fs::remove(lock);
    PlacedLockShape placed(lock);
    if (!shape.place(lock)) continue;  // needs root; the platform's test says so

    Bridge bridge(box.path());
    bridge.publish(after);
    const auto failure = bridge.lastWriteFailure();
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->file, box / "mix.json");
    // rfind with a start position of 0 returns 0 only when the reason begins with the given
    // prefix.
    EXPECT_EQ(failure->reason.rfind("the lock \"" + lock.string() + "\" ", 0), 0U) << failure->reason;
    EXPECT_NE(failure->reason.find(shape.says), std::string::npos) << failure->reason;
    EXPECT_NE(failure->reason.find("; " + shape.fix + "\"" + lock.string() + "\""), std::string::npos)
        << failure->reason;
    EXPECT_EQ(readFile(box / "mix.json"), written) << "the state file is left whole";
  }
}

// Not on the fixture's clock, which stands still: a waiter measures its patience by the clock.
TEST(StateWriteLockTest, AHolderThatNeverLetsGoFailsTheWriteNamingItAfterSayingOnceThatItWaits) {
  TemporaryDirectory box;
  const fs::path lock = box / ".mix.json.lock";
  const Bridge::MixMap mixes{{Bridge::tabID("default", 1), makeMix(0.5f)}};
  const Bridge::MixMap changed{{Bridge::tabID("default", 1), makeMix(0.25f)}};
  // Dates here come from a clock the waiter itself consults, not from the fixture's still one.
  SteppingClock clock(kStart);
  const platform::ScopedClock scopedClock(clock);
  Bridge bridge(box.path());
  const std::string pid = std::to_string(::getpid());
  const std::string held = "the lock \"" + lock.string() + "\" is still held by process " + pid;
  {
    // Another open file description conflicts as another process's would; it wrote this
    // process's id, as a stopped run would have written its own.
    const auto holder = platform::FileLock::exclusive(lock, 0600, {});
    ::testing::internal::CaptureStderr();
    bridge.publish(mixes);
    const auto failure = bridge.lastWriteFailure();
    // The application publishes on: the next update tries once instead of waiting all over.
    bridge.publish(changed);
    const auto again = bridge.lastWriteFailure();
    const std::string said = ::testing::internal::GetCapturedStderr();

    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->file, box / "mix.json");
    EXPECT_EQ(failure->code, std::make_error_code(std::errc::timed_out));
    EXPECT_EQ(failure->reason.rfind(held, 0), 0U) << failure->reason;
    // The first publish waited, 3 seconds by its own account, before giving up with timed_out.
    EXPECT_NE(failure->reason.find(" after 3 seconds, so nothing was written; "), std::string::npos) << failure->reason;
    EXPECT_NE(failure->reason.find("kill -CONT " + pid), std::string::npos) << failure->reason;
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->reason.rfind(held, 0), 0U) << again->reason;
    // The second failure carries no " after ", so that publish tried once and did not wait again.
    EXPECT_EQ(again->reason.find(" after "), std::string::npos) << "it waited again\n" << again->reason;
    const std::string waiting = "waiting for the lock \"" + lock.string() + "\", held by process " + pid;
    const auto first = said.find(waiting);
    EXPECT_NE(first, std::string::npos) << said;
    // Searching again from just past the first match checks that the waiting notice appears once
    // across both publishes.
    EXPECT_EQ(said.find(waiting, first + 1), std::string::npos) << "said once\n" << said;
    EXPECT_FALSE(fs::exists(box / "mix.json"));
  }
  // Once the holder is gone, the next publication writes.
  bridge.publish(changed);
  EXPECT_EQ(bridge.lastWriteFailure(), std::nullopt);
  EXPECT_EQ(readStateFile(box.path())->mixes, changed);
}

// Trace: at 0 s, first is written with no failure. At 0.5 s the rename fails with ENOSPC, so
// second never replaces mix.json. Still at 0.5 s, republishing second attempts nothing, so ENOSPC
// stays recorded and the file holds first. At 2.0 s a retry succeeds and clears the failure.
TEST_F(StateWriteTest, TheFailureLastsUntilAWriteSucceeds) {
  Bridge bridge(mailbox.path());
  const Bridge::MixMap first{{Bridge::tabID("default", 1), makeMix(0.5f)}};
  const Bridge::MixMap second{{Bridge::tabID("default", 1), makeMix(0.25f)}};
  bridge.publish(first);
  EXPECT_EQ(bridge.lastWriteFailure(), std::nullopt);

  clock.advance(0.5);
  files.failAlways(FileOperation::rename, ENOSPC);
  bridge.publish(second);
  ASSERT_TRUE(bridge.lastWriteFailure().has_value());

  // Unchanged mixes inside the rewrite interval attempt nothing: the failure still stands.
  files.clear();
  bridge.publish(second);
  ASSERT_TRUE(bridge.lastWriteFailure().has_value());
  EXPECT_EQ(bridge.lastWriteFailure()->code.value(), ENOSPC);
  EXPECT_EQ(readStateFile(mailbox.path())->mixes, first);

  clock.advance(1.5);
  bridge.publish(second);
  EXPECT_EQ(bridge.lastWriteFailure(), std::nullopt);
  EXPECT_EQ(readStateFile(mailbox.path())->mixes, second);
}

TEST_F(StateWriteTest, WritingClearsAbandonedStateTemporariesNowAndThen) {
  // Leaves a truncated JSON temporary, backdated by `age` seconds.
  const auto leave = [&](const std::string& name, double age) {
    writeFile(mailbox / name, "{\"date\":");
    setModificationDate(mailbox / name, clock.now() - age);
  };
  // Exactly kAbandonedTemporaryAge old counts as abandoned; one second younger does not. A profile
  // report's temporary is never swept here, however old it is.
  leave(".mix.json.tmp-AAAAAA", platform::kAbandonedTemporaryAge);
  leave(".mix.json.tmp-BBBBBB", platform::kAbandonedTemporaryAge - 1);
  leave(".profile-default.json.tmp-CCCCCC", platform::kAbandonedTemporaryAge * 10);
  Bridge bridge(mailbox.path());

  bridge.publish(Bridge::MixMap{});
  // Waits so the write and any sweep have finished before the files are checked.
  bridge.waitUntilIdle();
  EXPECT_FALSE(fs::exists(mailbox / ".mix.json.tmp-AAAAAA"));
  EXPECT_TRUE(fs::exists(mailbox / ".mix.json.tmp-BBBBBB"));
  EXPECT_TRUE(fs::exists(mailbox / ".profile-default.json.tmp-CCCCCC"));  // the exchange's to clear
  EXPECT_TRUE(fs::exists(mailbox / "mix.json"));

  // Not on every write: the next sweep waits as long as a leftover must age.
  leave(".mix.json.tmp-DDDDDD", platform::kAbandonedTemporaryAge * 10);
  // Two seconds on, a changed publish writes but does not sweep, even though DDDDDD is far past
  // the age.
  clock.advance(2);
  bridge.publish({{Bridge::tabID("default", 1), makeMix(1)}});
  bridge.waitUntilIdle();
  EXPECT_TRUE(fs::exists(mailbox / ".mix.json.tmp-DDDDDD"));

  // Once another kAbandonedTemporaryAge has passed, the sweep runs again. BBBBBB has now aged past
  // the limit and goes along with DDDDDD.
  clock.advance(platform::kAbandonedTemporaryAge);
  bridge.publish(Bridge::MixMap{});
  bridge.waitUntilIdle();
  EXPECT_FALSE(fs::exists(mailbox / ".mix.json.tmp-BBBBBB"));
  EXPECT_FALSE(fs::exists(mailbox / ".mix.json.tmp-DDDDDD"));
  EXPECT_TRUE(fs::exists(mailbox / ".profile-default.json.tmp-CCCCCC"));
}

}  // namespace
}  // namespace ovra::testing

#include "platform/file_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>
#include <vector>

#include "platform/clock.h"
#include "tests/support/lock_shapes.h"
#include "tests/support/stepping_clock.h"
#include "tests/support/temporary_directory.h"

namespace ovra::platform {
namespace {

namespace fs = std::filesystem;
using Cause = FileLockError::Cause;

// Whether another open file description could take the lock right now.
bool lockIsFree(const fs::path& path) {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return false;
  const bool free = ::flock(descriptor, LOCK_EX | LOCK_NB) == 0;
  ::close(descriptor);
  return free;
}

FileLockError refusal(const fs::path& path, const LockPatience& patience = {}, OpenCall open = systemOpen) {
  try {
    (void)FileLock::exclusive(path, 0600, patience, open);
  } catch (const FileLockError& error) {
    return error;
  }
  throw std::logic_error("the lock was taken");
}

TEST(FileLockTest, HeldUntilTheHolderIsGoneAndTellsWhoHoldsIt) {
  testing::TemporaryDirectory directory;
  const fs::path path = directory / "lock";
  {
    auto lock = FileLock::exclusive(path, 0600, {});
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(lockIsFree(path));
    const std::string record = testing::readFile(path);
    EXPECT_EQ(record.rfind(std::to_string(::getpid()) + " ", 0), 0U) << record;
    auto moved = std::move(lock);
    EXPECT_FALSE(lockIsFree(path)) << "a moved lock is still held";
  }
  EXPECT_TRUE(lockIsFree(path));
  // The file stays, so that every later holder locks the same file; what a holder left in it
  // is no obstacle.
  testing::writeFile(path, "left by a killed run, longer than any process id would be\n");
  const auto again = FileLock::exclusive(path, 0600, {});
  EXPECT_FALSE(lockIsFree(path));
  const std::string record = testing::readFile(path);
  EXPECT_EQ(record.rfind(std::to_string(::getpid()) + " ", 0), 0U) << record;
}

// A clock that hands the lock from one holder to the next at each reading, its last reading
// releasing it: a waiter's patience is for one holder's tenure, not for a busy lock.
class HandoverClock final : public Clock {
 public:
  HandoverClock(fs::path path, int handovers) : path_(std::move(path)), handovers_(handovers) {}
  Date now() const override {
    ++readings_;
    holder_ = FileLock();
    if (readings_ <= handovers_) holder_ = FileLock::exclusive(path_, 0600, {});
    return 1000 + readings_;
  }
  void take() const { holder_ = FileLock::exclusive(path_, 0600, {}); }

 private:
  fs::path path_;
  int handovers_;
  mutable int readings_ = 0;
  mutable FileLock holder_;
};

TEST(FileLockTest, ALockThatChangesHandsIsWaitedForPastThePatienceForOneHolder) {
  testing::TemporaryDirectory directory;
  const fs::path path = directory / "lock";
  // Each tenure lasts one second of this clock; twenty of them far outlast the patience.
  HandoverClock clock(path, 20);
  ScopedClock scoped(clock);
  clock.take();
  std::vector<std::string> told;
  EXPECT_NO_THROW((void)FileLock::exclusive(
      path, 0600,
      {.noticeAfter = 2, .giveUpAfter = 3, .waiting = [&](const std::string& line) { told.push_back(line); }}));
  EXPECT_TRUE(told.empty()) << told.front();
}

TEST(FileLockTest, EveryShapeThatCannotServeIsRefusedWithItsReasonAndFix) {
  for (const auto& shape : testing::refusedLockShapes()) {
    SCOPED_TRACE(shape.name);
    testing::TemporaryDirectory directory;
    const fs::path path = directory / "lock";
    testing::PlacedLockShape placed(path);
    if (!shape.place(path)) {
      std::printf("not checked here (needs root): %s\n", shape.name);
      continue;
    }
    const auto error = refusal(path);
    EXPECT_EQ(error.cause(), shape.cause);
    EXPECT_EQ(error.path(), path);
    EXPECT_NE(error.problem().find("the lock \"" + path.string() + "\""), std::string::npos) << error.problem();
    EXPECT_NE(error.problem().find(shape.says), std::string::npos) << error.problem();
    EXPECT_EQ(error.fix().rfind(shape.fix + "\"" + path.string() + "\""), 0U) << error.fix();
    EXPECT_STREQ(error.what(), (error.problem() + "; " + error.fix()).c_str());

    const auto found = FileLock::inspect(path);
    ASSERT_TRUE(found.has_value()) << "the doctor's look misses it";
    EXPECT_EQ(found->cause(), shape.cause);
    EXPECT_EQ(found->problem(), error.problem());

    EXPECT_FALSE(fs::exists(directory / "nowhere")) << "nothing is made through a link";
    if (fs::exists(directory / testing::kLinkTarget)) {
      EXPECT_EQ(testing::readFile(directory / testing::kLinkTarget), testing::kLinkTargetContent);
    }
  }
}

TEST(FileLockTest, AMissingOrReusableLockFileIsNoProblem) {
  testing::TemporaryDirectory directory;
  EXPECT_FALSE(FileLock::inspect(directory / "lock").has_value());
  EXPECT_FALSE(fs::exists(directory / "lock")) << "looking makes nothing";
  testing::writeFile(directory / "lock", "12345\n");
  EXPECT_FALSE(FileLock::inspect(directory / "lock").has_value());
}

// No unprivileged test can mount a read-only file system: this open fails the way one does, for
// every open that would write or create.
int readOnlyFileSystemOpen(const char* path, int flags, mode_t mode) {
  if ((flags & (O_WRONLY | O_RDWR | O_CREAT)) != 0) {
    errno = EROFS;
    return -1;
  }
  return ::open(path, flags, mode);
}

TEST(FileLockTest, AReadOnlyFileSystemIsCalledThat) {
  testing::TemporaryDirectory directory;
  testing::writeFile(directory / "existing", "");
  for (const auto& path : {directory / "missing", directory / "existing"}) {
    SCOPED_TRACE(path.string());
    const auto error = refusal(path, {}, readOnlyFileSystemOpen);
    EXPECT_EQ(error.code(), std::make_error_code(std::errc::read_only_file_system));
    EXPECT_EQ(error.cause(), Cause::system);
    EXPECT_EQ(error.problem(), "cannot open the lock \"" + path.string() + "\": Read-only file system");
  }
}

TEST(FileLockTest, AHolderThatDoesNotLetGoMakesTheWaiterGiveUpNamingIt) {
  testing::TemporaryDirectory directory;
  const fs::path path = directory / "lock";
  // Another open file description of this process conflicts like another process would.
  const auto held = FileLock::exclusive(path, 0600, {});
  const auto error = refusal(path, {.giveUpAfter = 0});
  EXPECT_EQ(error.cause(), Cause::heldTooLong);
  EXPECT_EQ(error.holder(), ::getpid());
  EXPECT_NE(error.problem().find("is still held by process " + std::to_string(::getpid())), std::string::npos)
      << error.problem();
  EXPECT_NE(error.fix().find("kill -CONT " + std::to_string(::getpid())), std::string::npos) << error.fix();
}

TEST(FileLockTest, AStoppedHolderIsWaitedForOnlyWithinPatienceAndNamedOnce) {
  testing::TemporaryDirectory directory;
  const fs::path path = directory / "lock";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A run that took the lock and was stopped with Ctrl-Z.
    ::close(ready[0]);
    const auto lock = FileLock::exclusive(path, 0600, {});
    (void)!::write(ready[1], "x", 1);
    ::raise(SIGSTOP);
    ::_exit(0);
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
  ASSERT_TRUE(WIFSTOPPED(status));

  // Set back in the middle of the wait, which must not grow by those 100 seconds.
  testing::SteppingClock clock(1000, 3, 100);
  ScopedClock scoped(clock);
  std::vector<std::string> told;
  const auto error = refusal(
      path, {.noticeAfter = 2, .giveUpAfter = 5, .waiting = [&](const std::string& line) { told.push_back(line); }});
  EXPECT_EQ(error.cause(), Cause::heldTooLong);
  EXPECT_EQ(error.holder(), child);
  EXPECT_LE(clock.readings(), 10) << "waited past its patience";
  ASSERT_EQ(told.size(), 1U);
  EXPECT_EQ(
      told[0].rfind("waiting for the lock \"" + path.string() + "\", held by process " + std::to_string(child), 0), 0U)
      << told[0];

  ::kill(child, SIGKILL);
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A holder that is gone has let go.
  EXPECT_NO_THROW((void)FileLock::exclusive(path, 0600, {}));
}

}  // namespace
}  // namespace ovra::platform

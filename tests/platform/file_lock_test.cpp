#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <system_error>

#include "tests/support/temporary_directory.h"

namespace ovra::platform {
namespace {

namespace fs = std::filesystem;

// Whether another open file description could take the lock right now.
bool lockIsFree(const fs::path& path) {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return false;
  const bool free = ::flock(descriptor, LOCK_EX | LOCK_NB) == 0;
  ::close(descriptor);
  return free;
}

TEST(FileLockTest, HeldUntilTheHolderIsGone) {
  testing::TemporaryDirectory directory;
  const fs::path path = directory / "lock";
  {
    auto lock = FileLock::exclusive(path, 0600);
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(lockIsFree(path));
    auto moved = std::move(lock);
    EXPECT_FALSE(lockIsFree(path)) << "a moved lock is still held";
  }
  EXPECT_TRUE(lockIsFree(path));
  // The file stays, so that every later holder locks the same file.
  const auto again = FileLock::exclusive(path, 0600);
  EXPECT_FALSE(lockIsFree(path));
}

TEST(FileLockTest, FailuresCarryTheSystemError) {
  testing::TemporaryDirectory directory;
  fs::create_symlink(directory / "elsewhere", directory / "link");
  const std::pair<fs::path, std::errc> cases[] = {
      {directory / "missing" / "lock", std::errc::no_such_file_or_directory},
      {directory / "link", std::errc::too_many_symbolic_link_levels},
  };
  for (const auto& [path, expected] : cases) {
    SCOPED_TRACE(path.string());
    try {
      (void)FileLock::exclusive(path, 0600);
      ADD_FAILURE() << "locked";
    } catch (const std::system_error& error) {
      EXPECT_EQ(error.code(), std::make_error_code(expected));
    }
    EXPECT_FALSE(fs::exists(directory / "elsewhere")) << "nothing is created through a link";
  }
}

}  // namespace
}  // namespace ovra::platform

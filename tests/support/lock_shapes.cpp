/*
 * Makes each refused lock shape for real at a lock path and pairs it with the cause and words the
 * lock code must report. A shape that needs privileges returns false from place when the process
 * cannot make it, so a test can skip it. PlacedLockShape clears the immutable flag that a run as
 * root may set, so the temporary directory can still be removed.
 */
#include "tests/support/lock_shapes.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/fs.h>
#endif

#include "tests/support/temporary_directory.h"

namespace ovra::testing {
namespace {

namespace fs = std::filesystem;
using Cause = platform::FileLockError::Cause;

// lchown changes the entry itself, never what a symbolic link points at; without the privilege to
// give files away it fails, and the shape counts as not placed.
bool giveAway(const fs::path& path) { return ::lchown(path.c_str(), kAnotherUser, kAnotherUser) == 0; }

// Root opens any file for writing whatever its mode: only an immutable one refuses it.
bool setImmutable(const fs::path& path, bool immutable) {
#if defined(__linux__)
  // O_NOFOLLOW makes a symbolic link fail to open instead of changing its target; O_NONBLOCK keeps
  // the open from waiting on a FIFO.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return done;
#else
  (void)path;
  (void)immutable;
  return false;
#endif
}

// Writes the file that link shapes lead to, beside the lock, so a test can check afterwards that
// its content is unchanged.
bool placeTarget(const fs::path& lock) {
  writeFile(lock.parent_path() / kLinkTarget, kLinkTargetContent);
  return true;
}

}  // namespace

const std::vector<LockShape>& refusedLockShapes() {
  static const std::vector<LockShape> shapes = {
      {"a folder", [](const fs::path& lock) { return fs::create_directory(lock); }, Cause::folder, "is a folder",
       "run: rmdir "},
      {"a symbolic link to a file of the user's",
       [](const fs::path& lock) {
         placeTarget(lock);
         fs::create_symlink(kLinkTarget, lock);
         return true;
       },
       Cause::symbolicLink, "is a symbolic link", "run: rm "},
      {"a dangling symbolic link",
       [](const fs::path& lock) {
         fs::create_symlink("nowhere", lock);
         return true;
       },
       Cause::symbolicLink, "is a symbolic link", "run: rm "},
      {"a symbolic link to another user's file",
       [](const fs::path& lock) {
         placeTarget(lock);
         fs::create_symlink(kLinkTarget, lock);
         return giveAway(lock.parent_path() / kLinkTarget);
       },
       Cause::symbolicLink, "is a symbolic link", "run: rm "},
      {"a file of another user",
       [](const fs::path& lock) {
         writeFile(lock, "");
         ::chmod(lock.c_str(), 0600);
         return giveAway(lock);
       },
       Cause::anotherOwner, "belongs to user id 65534", "run: rm -f "},
      {"a file of the user's that will not open for writing",
       [](const fs::path& lock) {
         writeFile(lock, "");
         // Without root, mode 0400 refuses writing; root ignores the mode, so only the immutable
         // flag works, and off Linux this returns false.
         if (::geteuid() != 0) return ::chmod(lock.c_str(), 0400) == 0;
         return setImmutable(lock, true);
       },
       Cause::notWritable, "cannot be opened for writing", "run: rm -f "},
      {"a FIFO", [](const fs::path& lock) { return ::mkfifo(lock.c_str(), 0600) == 0; }, Cause::notPlainFile,
       "is not a plain file", "run: rm "},
      {"a second name of another file",
       [](const fs::path& lock) {
         placeTarget(lock);
         fs::create_hard_link(lock.parent_path() / kLinkTarget, lock);
         return true;
       },
       Cause::notPlainFile, "has 2 names", "run: rm "},
  };
  return shapes;
}

PlacedLockShape::~PlacedLockShape() {
  struct stat info {};
  // lstat keeps a symbolic link from being followed, and only a plain file gets the flag cleared;
  // the result is ignored because a file never made immutable needs nothing.
  if (::lstat(lock_.c_str(), &info) == 0 && S_ISREG(info.st_mode)) (void)setImmutable(lock_, false);
}

}  // namespace ovra::testing

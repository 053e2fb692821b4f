#pragma once

#include <sys/types.h>

#include <filesystem>

namespace ovra::platform {

// An exclusive advisory lock (flock) on a lock file, held for the life of the object.  Only
// processes that take the same lock wait for each other; everyone else reads and writes the
// files it guards as before.  The lock goes with the process: a holder that dies releases it.
class FileLock {
 public:
  // Opens `path`, creating it with `mode` when it is missing (a symbolic link is refused), and
  // waits until this process holds the lock.  Throws std::system_error carrying the errno of
  // the failed call.
  [[nodiscard]] static FileLock exclusive(const std::filesystem::path& path, mode_t mode);

  // Holds nothing: the lock of a file system that needs none.
  FileLock() = default;
  ~FileLock();
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  explicit FileLock(int descriptor) : descriptor_(descriptor) {}
  int descriptor_ = -1;
};

}  // namespace ovra::platform

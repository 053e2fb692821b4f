#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/file_lock.h"

namespace ovra::platform {

// Spare capacity that the system's readFile leaves past a file's bytes (see there).
inline constexpr std::size_t kReadSlack = 64;

// The one seam through which the library touches files.  The production implementation is
// `systemFileSystem()`; tests install a fault-injecting one with `setFileSystem`.
//
// Query operations report failure as an empty result; the writing operations throw
// std::system_error carrying the errno of the failed call.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Size of a regular file (symbolic links followed); empty when it does not exist, cannot be
  // queried, or is not a regular file (a directory has no known size).
  [[nodiscard]] virtual std::optional<std::uint64_t> fileSize(const std::filesystem::path& path) = 0;

  // The whole content of a regular file; empty when it cannot be opened or read, or when it
  // holds more than `maxBytes` bytes.  The size is asked of the opened file before anything is
  // read, so a larger file is refused unread, and one that is not regular (a FIFO put in its
  // place, say) is refused without waiting for a writer.  The system's file system leaves
  // kReadSlack bytes of capacity past the content, so that a parser that reads whole words past
  // a text's end can take it where it lies instead of copying it.
  [[nodiscard]] virtual std::optional<std::string> readFile(const std::filesystem::path& path,
                                                            std::uint64_t maxBytes) = 0;

  // Names of the entries directly in `directory` (hidden ones included, "." and ".." not), in
  // the order the system lists them; empty when the directory cannot be listed.
  [[nodiscard]] virtual std::optional<std::vector<std::string>> listDirectory(
      const std::filesystem::path& directory) = 0;

  // Creates `directory` and every missing parent, each one with exactly `mode`, whatever the
  // umask: a umask of 000 must not leave a folder that everyone may write.  An existing
  // directory counts as success and is left as it is.  Throws std::system_error on failure (the
  // real file system a std::filesystem::filesystem_error naming the folder that failed).
  virtual void createDirectories(const std::filesystem::path& directory, mode_t mode) = 0;

  // Replaces `target` with `bytes` atomically: the bytes go to a uniquely named temporary file
  // in the same directory (a name that never ends in ".json"), which is then renamed over the
  // target.  A new file gets `mode`.  Readers see the old file or the new one, whole.  On any
  // failure the temporary file is removed, the target is untouched, and std::system_error is
  // thrown.
  virtual void replaceAtomically(const std::filesystem::path& target, std::string_view bytes, mode_t mode) = 0;

  // True when `path` names a regular file that the current user may execute.
  [[nodiscard]] virtual bool isExecutableFile(const std::filesystem::path& path) = 0;

  // When the entry `path` was last modified (a symbolic link itself, not what it points to);
  // empty when it does not exist or cannot be queried.  A file system that cannot tell answers
  // empty, which keeps every file from being judged abandoned.
  [[nodiscard]] virtual std::optional<Date> modificationDate(const std::filesystem::path& path);

  // Removes the entry `path`: a file or a symbolic link itself, never a directory.  Throws
  // std::system_error carrying the errno of the failed call; a file system that cannot remove
  // throws ENOTSUP.
  virtual void removeFile(const std::filesystem::path& path);

  // Waits within `patience` for, and holds, the exclusive lock on the lock file `path` (made with
  // `mode` when missing) until the returned object goes; see FileLock::exclusive, whose
  // FileLockError it throws.  A file system of its own, in memory, may hand out a lock that
  // holds nothing.
  [[nodiscard]] virtual FileLock lockExclusive(const std::filesystem::path& path, mode_t mode,
                                               const LockPatience& patience);
};

// The real file system.
[[nodiscard]] FileSystem& systemFileSystem();

// The file system in use by the process: the real one unless a test installed another.
[[nodiscard]] FileSystem& fileSystem();

// Installs `fileSystem` for the whole process; nullptr restores the real one.  Tests only.
void setFileSystem(FileSystem* fileSystem);

class ScopedFileSystem {
 public:
  explicit ScopedFileSystem(FileSystem& fs) { setFileSystem(&fs); }
  ~ScopedFileSystem() { setFileSystem(nullptr); }
  ScopedFileSystem(const ScopedFileSystem&) = delete;
  ScopedFileSystem& operator=(const ScopedFileSystem&) = delete;
};

// Mailbox files hold the user's browsing data: owner only.
inline constexpr mode_t kPrivateFileMode = 0600;
inline constexpr mode_t kPrivateDirectoryMode = 0700;

}  // namespace ovra::platform

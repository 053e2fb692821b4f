#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

namespace ovra::platform {

// Why a lock file cannot serve, or why its lock was not had in time, for a person: what is
// wrong (`problem`, naming the lock file) and what to do about it (`fix`, empty where the user
// has nothing to do).  code() is the system's error where the system refused, else the errno
// that comes closest (ELOOP for a symbolic link, EISDIR, EPERM for another owner, ETIMEDOUT).
class FileLockError : public std::system_error {
 public:
  enum class Cause {
    system,        // the system refused (a missing folder, a read-only or full file system)
    symbolicLink,  // never followed, wherever it leads
    folder,        // a folder where the lock file belongs
    notPlainFile,  // a FIFO, socket or device, or a file with further names (hard links)
    anotherOwner,  // a file of another user, root included
    notWritable,   // the user's own file, which the system will not open for writing
    heldTooLong,   // another process held the lock past the waiter's patience
  };

  FileLockError(Cause cause, std::filesystem::path path, int error, std::string problem, std::string fix,
                std::optional<pid_t> holder = std::nullopt);

  [[nodiscard]] Cause cause() const { return cause_; }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] const std::string& problem() const { return problem_; }
  [[nodiscard]] const std::string& fix() const { return fix_; }
  // The process that held the lock too long, where it told (heldTooLong only).
  [[nodiscard]] std::optional<pid_t> holder() const { return holder_; }
  // The problem and the fix in one line.
  [[nodiscard]] const char* what() const noexcept override { return message_.c_str(); }

 private:
  Cause cause_;
  std::filesystem::path path_;
  std::string problem_;
  std::string fix_;
  std::optional<pid_t> holder_;
  std::string message_;
};

// How long a waiter waits for a lock that another holds, and what it says meanwhile.  Time is
// the process's clock (platform/clock.h), so that a test decides how much of it passes; a
// clock set back does not make the wait longer.
struct LockPatience {
  // After waiting this long (seconds) on one holder, the waiter is told, once, whom it waits for.
  double noticeAfter = 0;
  // After waiting this long on one holder the waiter gives up with Cause::heldTooLong.  Zero:
  // one try.
  double giveUpAfter = 0;
  // Told that one line for a person (no line feed); nothing is told without it.
  std::function<void(const std::string&)> waiting;
};

// The opening of the lock file, apart so that a test can make it fail the way a read-only file
// system does, which no unprivileged test can mount.  Same contract as open(2).
using OpenCall = int (*)(const char* path, int flags, mode_t mode);
[[nodiscard]] int systemOpen(const char* path, int flags, mode_t mode);

// An exclusive advisory lock (flock) on a lock file, held for the life of the object.  Only
// processes that take the same lock wait for each other; everyone else reads and writes the
// files it guards as before.  The lock goes with the process: a holder that dies releases it,
// while one that is stopped (Ctrl-Z) keeps it, which is why nobody waits without end.
class FileLock {
 public:
  // Opens `path` for writing, creating it with `mode` when it is missing, and waits until this
  // process holds the lock, giving up when one holder keeps it past `patience` (a lock that
  // changes hands meanwhile is waited for on); then writes this process's id and the number of
  // its tenure into the file, so that a waiter can tell whom it waits for and whether the lock
  // changed hands.  A lock file is used only when it is a plain
  // file of the process's effective user that opens for writing; a symbolic link is never
  // followed.  Throws FileLockError.
  [[nodiscard]] static FileLock exclusive(const std::filesystem::path& path, mode_t mode, const LockPatience& patience,
                                          OpenCall open = systemOpen);

  // What keeps `path` from serving as a lock file, by the same rules, without opening or
  // making it; absent when nothing does (a missing file too, where its folder lets the first
  // lock make it).
  [[nodiscard]] static std::optional<FileLockError> inspect(const std::filesystem::path& path);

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

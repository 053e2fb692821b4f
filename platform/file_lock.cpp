#include "platform/file_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <thread>
#include <utility>

#include "platform/clock.h"
#include "platform/internal/file_descriptor.h"
#include "platform/process.h"

namespace ovra::platform {
namespace {

using Cause = FileLockError::Cause;

// A waiter looks again this soon at first, since an ordinary holder lets go within
// milliseconds, and then ever less often, so that a long wait costs next to nothing.
constexpr std::chrono::milliseconds kFirstPause{1};
constexpr std::chrono::milliseconds kLongestPause{50};
// The holder's record as written into the lock file: a decimal pid, a tenure number and a line
// feed fit.
constexpr std::size_t kHolderRecordBytes = 32;

std::string quoted(const std::filesystem::path& path) { return "\"" + path.string() + "\""; }

std::string systemText(int error) { return std::generic_category().message(error); }

std::string userText(uid_t user) { return user == 0 ? "root" : "user id " + std::to_string(user); }

FileLockError systemRefusal(const std::filesystem::path& path, int error, const std::string& doing) {
  // Nothing in the lock file's place to remove: only the file system itself is at fault.
  return {Cause::system, path, error, "cannot " + doing + " the lock " + quoted(path) + ": " + systemText(error),
          error == EROFS ? "make that file system writable" : ""};
}

// Every rule about what may serve as the lock file, for the entry `info` describes (lstat for
// one not opened, fstat for one opened without following links).
std::optional<FileLockError> wrongShape(const std::filesystem::path& path, const struct stat& info) {
  const std::string lock = "the lock " + quoted(path);
  if (S_ISLNK(info.st_mode)) {
    // Followed, a link would have this user's runs create or lock whatever it names, a file of
    // another user's choosing included; a dangling one would be made there.
    std::error_code ignored;
    const auto target = std::filesystem::read_symlink(path, ignored);
    return FileLockError(Cause::symbolicLink, path, ELOOP,
                         lock + " is a symbolic link to " + quoted(target) +
                             "; a lock is never taken through one, since it could lead anywhere",
                         "run: rm " + quoted(path));
  }
  if (S_ISDIR(info.st_mode)) {
    std::error_code error;
    const bool empty = std::filesystem::is_empty(path, error) && !error;
    // rmdir where it is enough, so that the advice never deletes more than the user can see.
    return FileLockError(Cause::folder, path, EISDIR, lock + " is a folder, not a file",
                         (empty ? "run: rmdir " : "look at what it holds, then run: rm -r ") + quoted(path));
  }
  if (!S_ISREG(info.st_mode)) {
    // A FIFO or device would block or act on open; nothing but a plain file is ours to write.
    return FileLockError(Cause::notPlainFile, path, EINVAL, lock + " is not a plain file (a FIFO, socket or device)",
                         "run: rm " + quoted(path));
  }
  if (info.st_uid != ::geteuid()) {
    // Its owner could hold the lock whenever they like and keep every run of this user waiting;
    // and root's file, left by a run under sudo, cannot even be opened for writing.  The user
    // owns the mailbox, so removing it needs no privilege; -f spares the question rm asks
    // about a file it may not write.
    return FileLockError(
        Cause::anotherOwner, path, EPERM,
        lock + " belongs to " + userText(info.st_uid) + ", not to you (" + userText(::geteuid()) +
            (info.st_uid == 0 ? "); a run under sudo may have left it" : "); a run as that user may have left it"),
        "run: rm -f " + quoted(path));
  }
  if (info.st_nlink > 1) {
    // The holder writes its id into the lock file, which would change every other name too.
    return FileLockError(Cause::notPlainFile, path, EMLINK,
                         lock + " has " + std::to_string(info.st_nlink) + " names (hard links); writing it would " +
                             "change the file under its other names too",
                         "run: rm " + quoted(path));
  }
  return std::nullopt;
}

// Why `open` failed for `path`, as precisely as the entry there tells.
FileLockError openRefusal(const std::filesystem::path& path, int error) {
  // Whatever lies there, nothing can change it on a read-only file system: its name comes first.
  if (error == EROFS) return systemRefusal(path, error, "open");
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0) {
    if (auto wrong = wrongShape(path, info)) return std::move(*wrong);
    if (error == EACCES || error == EPERM) {
      // The user's own file, made read-only or immutable: a fresh one serves as well.
      return {Cause::notWritable, path, error,
              "the lock " + quoted(path) + " cannot be opened for writing: " + systemText(error),
              "run: rm -f " + quoted(path)};
    }
  }
  return systemRefusal(path, error, "open");
}

// What the holder wrote into the lock file: its process id and the number of its tenure.
std::string holderRecord(int fd) {
  char buffer[kHolderRecordBytes] = {};
  const ssize_t read = ::pread(fd, buffer, sizeof buffer, 0);
  return read > 0 ? std::string(buffer, static_cast<std::size_t>(read)) : std::string();
}

// The process that wrote `record`, if it is still there to hold the lock.
std::optional<pid_t> holderOf(const std::string& record) {
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(record.data(), record.data() + record.size(), pid);
  if (error != std::errc() || end == record.data() || pid <= 0) return std::nullopt;
  // A dead writer's id may have been reused, but a live process with it is the best guess.
  if (::kill(pid, 0) != 0 && errno != EPERM) return std::nullopt;
  return pid;
}

std::string holderText(std::optional<pid_t> holder) {
  if (!holder) return "another process";
  std::string text = "process " + std::to_string(*holder);
  if (const auto program = systemProcessTable().executablePath(*holder)) {
    text += " (" + std::filesystem::path(*program).filename().string() + ")";
  }
  return text;
}

std::string secondsText(double seconds) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%g", seconds);
  return std::string(buffer) + (seconds == 1 ? " second" : " seconds");
}

FileLockError heldTooLong(const std::filesystem::path& path, std::optional<pid_t> holder, double waited) {
  // One try waited for nothing: no time to tell.
  const std::string problem = "the lock " + quoted(path) + " is still held by " + holderText(holder) +
                              (waited > 0 ? " after " + secondsText(waited) : "") + ", so nothing was written";
  // A holder is stopped far more often than hung: a run suspended with Ctrl-Z keeps its lock.
  const std::string fix =
      holder ? "if that process is stopped (Ctrl-Z), resume it (fg in its terminal, or run: kill -CONT " +
                   std::to_string(*holder) + "); if it hangs, end it (run: kill " + std::to_string(*holder) + ")"
             : "find the process that holds it (run: lsof " + quoted(path) + ") and resume or end it";
  return {Cause::heldTooLong, path, ETIMEDOUT, problem, fix, holder};
}

void recordHolder(int fd) {
  // The tenure's number tells a waiter that the lock changed hands even where one process takes
  // it again and again.  Only a hint: a lock held without it is held all the same.
  static std::atomic<unsigned long long> tenures{0};
  const std::string record = std::to_string(::getpid()) + " " + std::to_string(++tenures) + "\n";
  if (::ftruncate(fd, 0) == 0) (void)!::pwrite(fd, record.data(), record.size(), 0);
}

}  // namespace

FileLockError::FileLockError(Cause cause, std::filesystem::path path, int error, std::string problem, std::string fix,
                             std::optional<pid_t> holder)
    : std::system_error(error, std::generic_category()),
      cause_(cause),
      path_(std::move(path)),
      problem_(std::move(problem)),
      fix_(std::move(fix)),
      holder_(holder),
      message_(fix_.empty() ? problem_ : problem_ + "; " + fix_) {}

int systemOpen(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }

FileLock FileLock::exclusive(const std::filesystem::path& path, mode_t mode, const LockPatience& patience,
                             OpenCall open) {
  // Opened for writing or not at all: no read-only fallback, which would lock a file that is
  // not the user's to lock and hide why.  O_NONBLOCK keeps a FIFO put in its place from
  // blocking the open; it is refused right after.
  int fd = -1;
  do {
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw openRefusal(path, errno);
  internal::FileDescriptor descriptor(fd);
  // Judged on what was opened, not on a second look at the name, which may have changed since.
  struct stat info {};
  if (::fstat(fd, &info) != 0) throw systemRefusal(path, errno, "inspect");
  if (auto wrong = wrongShape(path, info)) throw std::move(*wrong);

  // Patience is for one holder's tenure: a lock that changes hands among many writers is busy,
  // not stuck, and its waiter gets its turn.  Measured in steps of the clock that go forward
  // only: a clock set back must not stretch the wait without end.
  // The clock is read only once the lock is found held: a free lock costs nothing more.
  double waited = 0;
  Date last = 0;
  std::string tenure;
  bool looked = false;
  bool told = false;
  auto pause = kFirstPause;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) throw systemRefusal(path, errno, "take");
    const Date current = now();
    if (std::string record = holderRecord(fd); !looked || record != tenure) {
      tenure = std::move(record);
      waited = 0;
      looked = true;
    } else if (current > last) {
      waited += current - last;
    }
    last = current;
    if (waited >= patience.giveUpAfter) throw heldTooLong(path, holderOf(tenure), patience.giveUpAfter);
    if (!told && waited >= patience.noticeAfter && patience.waiting) {
      told = true;
      patience.waiting("waiting for the lock " + quoted(path) + ", held by " + holderText(holderOf(tenure)));
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, kLongestPause);
  }
  recordHolder(fd);
  return FileLock(descriptor.release());
}

std::optional<FileLockError> FileLock::inspect(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno != ENOENT) return systemRefusal(path, errno, "inspect");
    // The first lock makes it, where the folder lets it: a read-only file system does not.
    if (::access(path.parent_path().c_str(), W_OK | X_OK) != 0) return systemRefusal(path, errno, "make");
    return std::nullopt;
  }
  if (auto wrong = wrongShape(path, info)) return wrong;
  if (::access(path.c_str(), W_OK) != 0) return openRefusal(path, errno);
  return std::nullopt;
}

FileLock::~FileLock() {
  // Closing the only descriptor of the open file releases the lock.
  if (descriptor_ >= 0) ::close(descriptor_);
}

FileLock::FileLock(FileLock&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = std::exchange(other.descriptor_, -1);
  }
  return *this;
}

}  // namespace ovra::platform

#pragma once

// What can lie in the place of a mailbox's lock file and keep it from serving, each made for
// real on disk, with what every writer and the doctor must say about it.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/file_lock.h"

namespace ovra::testing {

// The user id that stands for "another user": nobody's.
inline constexpr uid_t kAnotherUser = 65534;

struct LockShape {
  const char* name;
  // Puts the shape at `lock`; false where this process cannot make it (another owner needs the
  // privilege to give files away).
  std::function<bool(const std::filesystem::path& lock)> place;
  platform::FileLockError::Cause cause;
  std::string says;  // words of the problem, besides the lock's path
  std::string fix;   // the fix, with the lock's path after it
};

// Every shape that must be refused, each with its own reason.
[[nodiscard]] const std::vector<LockShape>& refusedLockShapes();

// A file next to the lock that a symbolic link of a shape leads to, with the content it must
// keep: nothing is ever written through the link.
inline constexpr const char* kLinkTarget = "link-target";
inline constexpr const char* kLinkTargetContent = "not the lock's";

// Undoes on its way out what a test directory's removal could not (an immutable file).
class PlacedLockShape {
 public:
  explicit PlacedLockShape(std::filesystem::path lock) : lock_(std::move(lock)) {}
  ~PlacedLockShape();
  PlacedLockShape(const PlacedLockShape&) = delete;
  PlacedLockShape& operator=(const PlacedLockShape&) = delete;

 private:
  std::filesystem::path lock_;
};

}  // namespace ovra::testing

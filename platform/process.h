#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace ovra::platform {

// What calling-browser detection needs to know about processes.  The system implementation
// asks the kernel (/proc on Linux, libproc on macOS); tests may substitute a table of their own.
class ProcessTable {
 public:
  virtual ~ProcessTable() = default;
  // The parent of this process (getppid).
  [[nodiscard]] virtual pid_t parentOfSelf() const = 0;
  // The full path of a process's executable, at most 4,096 bytes; empty when unavailable.
  [[nodiscard]] virtual std::optional<std::string> executablePath(pid_t pid) const = 0;
  // The parent of a process; empty when its process information is unavailable.
  [[nodiscard]] virtual std::optional<pid_t> parentOf(pid_t pid) const = 0;
};

[[nodiscard]] const ProcessTable& systemProcessTable();

// The running program's own executable file, symbolic links resolved; empty when the system
// cannot say.
[[nodiscard]] std::optional<std::filesystem::path> currentExecutable();

// The processors this process may run on: on Linux its affinity, which taskset, cgroups and
// containers narrow, where std::thread::hardware_concurrency counts every processor of the
// machine.  At least 1.
[[nodiscard]] std::size_t usableProcessors();

// Tests stand `count` in for the affinity (nullptr: the system's again), so that work shared out
// by it takes the same road on a machine of two processors as on one of sixty-four.
void setUsableProcessorsForTesting(const std::size_t* count);

class ScopedUsableProcessors {
 public:
  explicit ScopedUsableProcessors(std::size_t count) : count_(count) { setUsableProcessorsForTesting(&count_); }
  ~ScopedUsableProcessors() { setUsableProcessorsForTesting(nullptr); }
  ScopedUsableProcessors(const ScopedUsableProcessors&) = delete;
  ScopedUsableProcessors& operator=(const ScopedUsableProcessors&) = delete;

 private:
  std::size_t count_;
};

}  // namespace ovra::platform

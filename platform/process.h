#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace ovra::platform {

// What calling-browser detection needs to know about processes.  The system implementation
// reads /proc; tests may substitute a table of their own.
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

// The file this process was started from, as the system reports it now (a file replaced since
// keeps its old path); empty when the system does not say.
[[nodiscard]] std::optional<std::filesystem::path> currentExecutable();

}  // namespace ovra::platform

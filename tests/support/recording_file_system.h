#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

namespace ovra::testing {

// A platform::FileSystem that performs nothing: it writes down each directory creation and
// atomic replacement it is asked for, and its queries find nothing.  For code whose target lies
// below the real user's home, where a test must not write.  Thread-safe: a bridge's writer
// thread records while the test reads.
//
// Each call is one line: "mkdir <path> <mode in decimal>", "lock <path>" or
// "write <path> <mode in decimal>".
class RecordingFileSystem final : public platform::FileSystem {
 public:
  [[nodiscard]] std::vector<std::string> calls() const;

  // While true, directory creation is recorded and then fails with EACCES.
  std::atomic<bool> failDirectories{false};

  std::optional<std::uint64_t> fileSize(const std::filesystem::path& path) override;
  std::optional<std::string> readFile(const std::filesystem::path& path, std::uint64_t maxBytes) override;
  std::optional<std::vector<std::string>> listDirectory(const std::filesystem::path& directory) override;
  void createDirectories(const std::filesystem::path& directory, mode_t mode) override;
  void replaceAtomically(const std::filesystem::path& target, std::string_view bytes, mode_t mode) override;
  bool isExecutableFile(const std::filesystem::path& path) override;
  platform::FileLock lockExclusive(const std::filesystem::path& path, mode_t mode,
                                   const platform::LockPatience& patience) override;

 private:
  void record(std::string call);

  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

}  // namespace ovra::testing

#pragma once

// A platform::FileSystem for tests that passes every call on to another file system (the real
// one unless told otherwise), counts the calls by kind, and makes chosen ones fail the way the
// system would: the writing operations throw std::system_error with the chosen errno, the
// queries report nothing.
//
//   FaultInjectingFileSystem files;
//   files.failNth(FileOperation::rename, 2, ENOSPC);   // the second rename fails
//   platform::ScopedFileSystem scoped(files);
//
// An atomic replacement counts as one write followed by one rename: a write fault happens
// before anything reaches the disk, a rename fault after the new bytes would have been
// written; either way the target is left exactly as it was and no temporary file remains, as
// the real replacement guarantees.  Thread-safe: stress tests share one instance.

#include <sys/types.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"
#include "tests/support/forwarding_file_system.h"

namespace ovra::testing {

enum class FileOperation : std::size_t {
  fileSize,
  readFile,
  listDirectory,
  createDirectory,  // one call of createDirectories, whatever it creates
  write,            // the writing half of replaceAtomically
  rename,           // the replacing half of replaceAtomically
  isExecutableFile,
};
inline constexpr std::size_t kFileOperationCount = 7;

[[nodiscard]] std::string_view name(FileOperation operation);

class FaultInjectingFileSystem final : public ForwardingFileSystem {
 public:
  // Passes calls on to `inner`; by default the real file system.
  explicit FaultInjectingFileSystem(platform::FileSystem& inner = platform::systemFileSystem());

  // The `nth` call (counting from 1, from now on) of `operation` fails with `error`.
  void failNth(FileOperation operation, std::uint64_t nth, int error);
  // Every call of `operation` from now on fails with `error`, until clear().
  void failAlways(FileOperation operation, int error);
  // Drops every planned fault (counters keep running).
  void clear();

  // Calls of `operation` so far, failed ones included.
  [[nodiscard]] std::uint64_t calls(FileOperation operation) const;
  // Calls of every operation so far (an atomic replacement counts twice: write and rename).
  [[nodiscard]] std::uint64_t allCalls() const;
  // Calls of `operation` that were made to fail.
  [[nodiscard]] std::uint64_t failures(FileOperation operation) const;
  // Calls of `operation` that the inner file system carried out (a query that found
  // something, a write that did not throw).
  [[nodiscard]] std::uint64_t succeeded(FileOperation operation) const;

  std::optional<std::uint64_t> fileSize(const std::filesystem::path& path) override;
  std::optional<std::string> readFile(const std::filesystem::path& path, std::uint64_t maxBytes) override;
  std::optional<std::vector<std::string>> listDirectory(const std::filesystem::path& directory) override;
  void createDirectories(const std::filesystem::path& directory, mode_t mode) override;
  void replaceAtomically(const std::filesystem::path& target, std::string_view bytes, mode_t mode) override;
  bool isExecutableFile(const std::filesystem::path& path) override;
  // Sweeping abandoned temporaries is not a fault target: modificationDate and removeFile are
  // passed on uncounted.

 private:
  struct Fault {
    FileOperation operation;
    std::uint64_t call;  // 0: every call
    int error;
  };

  // Counts one call of `operation`; the errno it must fail with, or 0.
  int count(FileOperation operation);
  void throwIfPlanned(FileOperation operation, const char* what);
  void succeed(FileOperation operation);

  mutable std::mutex mutex_;
  std::array<std::uint64_t, kFileOperationCount> calls_{};
  std::array<std::uint64_t, kFileOperationCount> failures_{};
  std::array<std::uint64_t, kFileOperationCount> succeeded_{};
  std::vector<Fault> faults_;
};

}  // namespace ovra::testing

#pragma once

// A platform::FileSystem held in memory, for the fuzz targets: the file work of one input then
// costs no system call, so a target runs many times faster than on a real directory while the
// code under test takes exactly the same paths through the seam.  The unit and reliability
// tests keep the real file system, whose behaviour is what they check.
//
// It keeps the contracts of the seam that the mailbox code relies on: sizes and reads of
// regular files only, reads bounded by maxBytes, listings of direct entries, replacement that
// fails without a parent directory or over a directory (leaving the target as it was),
// modification dates from platform::now(), removal of files but never of directories.
// Paths are taken as written (no symbolic links, no "." or ".." components).  Thread-safe.

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

namespace ovra::fuzz {

class InMemoryFileSystem final : public platform::FileSystem {
 public:
  // Forgets every file and directory.
  void clear();
  // Forgets every file but the one at `kept` (none when empty), keeping the directories: a
  // target creates its directories once, and the code under test creates no other.
  void clearFilesExcept(std::string_view kept = {});

  // Forgets the files when it goes (all but `kept`).  A fuzz target holds one for each input, so
  // that what an input put there is freed within that input: libFuzzer takes memory that
  // outlives an input for a possible leak and runs that input again under the leak checker.
  class ClearedAfterward {
   public:
    explicit ClearedAfterward(InMemoryFileSystem& files, std::string_view kept = {}) : files_(files), kept_(kept) {}
    ~ClearedAfterward() { files_.clearFilesExcept(kept_); }
    ClearedAfterward(const ClearedAfterward&) = delete;
    ClearedAfterward& operator=(const ClearedAfterward&) = delete;

   private:
    InMemoryFileSystem& files_;
    std::string_view kept_;
  };

  // Puts `bytes` at `path` directly (the parent directory must exist), or removes the file when
  // `bytes` is empty; a fixture's way in, not a replacement.
  void put(const std::filesystem::path& path, std::optional<std::string_view> bytes);
  // The bytes at `path`, whatever their size; empty when no file is there.
  [[nodiscard]] std::optional<std::string> get(const std::filesystem::path& path) const;
  // The bytes at `path` in place: valid until the file is next changed or removed.
  [[nodiscard]] std::optional<std::string_view> view(const std::filesystem::path& path) const;
  // Whether the file at `path` holds exactly `bytes`, without copying them.
  [[nodiscard]] bool holds(const std::filesystem::path& path, std::string_view bytes) const;

  std::optional<std::uint64_t> fileSize(const std::filesystem::path& path) override;
  std::optional<std::string> readFile(const std::filesystem::path& path, std::uint64_t maxBytes) override;
  std::optional<std::vector<std::string>> listDirectory(const std::filesystem::path& directory) override;
  void createDirectories(const std::filesystem::path& directory, mode_t mode) override;
  void replaceAtomically(const std::filesystem::path& target, std::string_view bytes, mode_t mode) override;
  bool isExecutableFile(const std::filesystem::path& path) override;
  std::optional<platform::Date> modificationDate(const std::filesystem::path& path) override;
  void removeFile(const std::filesystem::path& path) override;
  // One process, one writer at a time: nothing to lock.
  platform::FileLock lockExclusive(const std::filesystem::path&, mode_t, const platform::LockPatience&) override {
    return {};
  }

 private:
  struct File {
    std::string bytes;
    mode_t mode = 0;
    platform::Date modified = 0;
  };

  [[nodiscard]] static std::string_view key(const std::filesystem::path& path);
  [[nodiscard]] bool isDirectory(std::string_view key) const { return directories_.contains(key); }

  mutable std::mutex mutex_;
  std::map<std::string, File, std::less<>> files_;
  std::set<std::string, std::less<>> directories_;
};

}  // namespace ovra::fuzz

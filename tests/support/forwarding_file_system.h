#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

namespace ovra::testing {

// A platform::FileSystem that passes every call on to another one (the real file system unless
// told otherwise).  A test that wants one operation to behave differently derives from it and
// overrides that operation alone:
//
//   struct FullDisk final : ForwardingFileSystem {
//     void replaceAtomically(const std::filesystem::path&, std::string_view, mode_t) override {
//       throw std::system_error(ENOSPC, std::generic_category(), "write");
//     }
//   };
class ForwardingFileSystem : public platform::FileSystem {
 public:
  explicit ForwardingFileSystem(platform::FileSystem& inner = platform::systemFileSystem()) : inner_(inner) {}

  std::optional<std::uint64_t> fileSize(const std::filesystem::path& path) override { return inner_.fileSize(path); }
  std::optional<std::string> readFile(const std::filesystem::path& path, std::uint64_t maxBytes) override {
    return inner_.readFile(path, maxBytes);
  }
  std::optional<std::vector<std::string>> listDirectory(const std::filesystem::path& directory) override {
    return inner_.listDirectory(directory);
  }
  void createDirectories(const std::filesystem::path& directory, mode_t mode) override {
    inner_.createDirectories(directory, mode);
  }
  void replaceAtomically(const std::filesystem::path& target, std::string_view bytes, mode_t mode) override {
    inner_.replaceAtomically(target, bytes, mode);
  }
  bool isExecutableFile(const std::filesystem::path& path) override { return inner_.isExecutableFile(path); }
  std::optional<platform::Date> modificationDate(const std::filesystem::path& path) override {
    return inner_.modificationDate(path);
  }
  void removeFile(const std::filesystem::path& path) override { inner_.removeFile(path); }
  platform::FileLock lockExclusive(const std::filesystem::path& path, mode_t mode,
                                   const platform::LockPatience& patience) override {
    return inner_.lockExclusive(path, mode, patience);
  }

 protected:
  [[nodiscard]] platform::FileSystem& inner() const { return inner_; }

 private:
  platform::FileSystem& inner_;
};

}  // namespace ovra::testing

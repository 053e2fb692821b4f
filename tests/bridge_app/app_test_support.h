#pragma once

// Fixtures for the application side: reports placed in a mailbox as the exchange would leave
// them, the state file as the browsers would read it, and a file system whose writes can fail.

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "bridge/browser_extension_bridge.h"
#include "bridge/json_coding.h"
#include "platform/file_system.h"
#include "tests/support/temporary_directory.h"

namespace ovra::testing {

using Bridge = BrowserExtensionBridge;

inline Bridge::Tab makeTab(std::int64_t id, bool playing, std::optional<bool> spatialized = std::nullopt,
                           std::optional<std::string> route = std::nullopt) {
  Bridge::Tab tab;
  tab.id = id;
  tab.playing = playing;
  tab.url = "https://example.com/" + std::to_string(id);
  tab.title = "Tab " + std::to_string(id);
  tab.spatialized = spatialized;
  tab.route = std::move(route);
  return tab;
}

inline Bridge::Mix makeMix(float gain, std::optional<float> earlyReflections = std::nullopt) {
  Bridge::Mix mix;
  mix.gain = gain;
  mix.spatial = true;
  mix.x = 1;
  mix.y = -2;
  mix.z = 0.5f;
  mix.earlyReflections = earlyReflections;
  return mix;
}

// Writes "profile-<profile>.json" as the exchange stores it.
inline void writeReport(const std::filesystem::path& directory, const std::string& profile,
                        std::optional<platform::Date> date, std::vector<Bridge::Tab> tabs, std::int64_t version = 1) {
  Bridge::Report report;
  report.date = date;
  report.version = version;
  report.tabs = std::move(tabs);
  writeFile(directory / ("profile-" + profile + ".json"), json::encode(report));
}

// "mix.json" as the browser side reads it; absent when there is none.
inline std::optional<Bridge::State> readStateFile(const std::filesystem::path& directory) {
  std::error_code ignored;
  if (!std::filesystem::exists(directory / "mix.json", ignored)) return std::nullopt;
  return json::decodeState(readFile(directory / "mix.json"));
}

// Passes everything to the real file system, counts atomic replacements, and fails the ones it
// is told to with EIO (or directory creation with EACCES).
class FaultyFileSystem final : public platform::FileSystem {
 public:
  std::optional<std::uint64_t> fileSize(const std::filesystem::path& path) override { return real().fileSize(path); }
  std::optional<std::string> readFile(const std::filesystem::path& path, std::uint64_t maxBytes) override {
    return real().readFile(path, maxBytes);
  }
  std::optional<std::vector<std::string>> listDirectory(const std::filesystem::path& directory) override {
    return real().listDirectory(directory);
  }
  void createDirectories(const std::filesystem::path& directory, std::optional<mode_t> mode) override {
    if (failDirectories) throw std::system_error(EACCES, std::generic_category(), "mkdir");
    real().createDirectories(directory, mode);
  }
  void replaceAtomically(const std::filesystem::path& target, std::string_view bytes, mode_t mode) override {
    ++replacements;
    if (failWrites) throw std::system_error(EIO, std::generic_category(), "write");
    real().replaceAtomically(target, bytes, mode);
  }
  bool isExecutableFile(const std::filesystem::path& path) override { return real().isExecutableFile(path); }

  std::atomic<int> replacements{0};
  std::atomic<bool> failWrites{false};
  std::atomic<bool> failDirectories{false};

 private:
  static platform::FileSystem& real() { return platform::systemFileSystem(); }
};

// Sets an environment variable for the lifetime of the object, then restores it.
class ScopedEnvironment {
 public:
  ScopedEnvironment(std::string name, const std::string& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    ::setenv(name_.c_str(), value.c_str(), 1);
  }
  ~ScopedEnvironment() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace ovra::testing

/*
 * Writes down directory creations, atomic replacements and locks as text lines under a mutex and
 * carries none of them out. Every query reports nothing, so the code under test sees no files.
 */
#include "tests/support/recording_file_system.h"

#include <cerrno>
#include <system_error>

namespace ovra::testing {

std::vector<std::string> RecordingFileSystem::calls() const {
  const std::lock_guard lock(mutex_);
  // Returns a copy made under the lock, so a test can read it while a writer thread keeps
  // appending.
  return calls_;
}

void RecordingFileSystem::record(std::string call) {
  const std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

std::optional<std::uint64_t> RecordingFileSystem::fileSize(const std::filesystem::path&) { return std::nullopt; }

std::optional<std::string> RecordingFileSystem::readFile(const std::filesystem::path&, std::uint64_t) {
  return std::nullopt;
}

std::optional<std::vector<std::string>> RecordingFileSystem::listDirectory(const std::filesystem::path&) {
  return std::nullopt;
}

void RecordingFileSystem::createDirectories(const std::filesystem::path& directory, mode_t mode) {
  record("mkdir " + directory.string() + " " + std::to_string(mode));
  // The call is recorded before it fails, so a refused attempt still shows in calls().
  if (failDirectories) throw std::system_error(EACCES, std::generic_category(), "mkdir");
}

void RecordingFileSystem::replaceAtomically(const std::filesystem::path& target, std::string_view, mode_t mode) {
  record("write " + target.string() + " " + std::to_string(mode));
}

bool RecordingFileSystem::isExecutableFile(const std::filesystem::path&) { return false; }

platform::FileLock RecordingFileSystem::lockExclusive(const std::filesystem::path& path, mode_t,
                                                      const platform::LockPatience&) {
  record("lock " + path.string());
  // No file is touched here; the caller gets a default-constructed FileLock.
  return {};
}

}  // namespace ovra::testing

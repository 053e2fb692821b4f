/*
 * Finds the user's home directory, from HOME or else the user database, and the application group
 * container below the database home, which it creates on lookup; processHomeDirectory falls back
 * to the database only when HOME is unset or empty.
 */
#include "platform/home.h"

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <system_error>
#include <vector>

#include "platform/file_system.h"

namespace ovra::platform {

std::optional<std::filesystem::path> processHomeDirectory() {
  const char* home = ::getenv("HOME");
  if (home != nullptr && *home != '\0') {
    std::filesystem::path path(home);
    // A relative HOME gives empty instead of falling back to the database.
    if (!path.is_absolute()) return std::nullopt;
    return path;
  }
  return userDatabaseHomeDirectory();
}

std::optional<std::filesystem::path> userDatabaseHomeDirectory() {
  constexpr std::size_t kBufferSize = 4096;
  std::vector<char> buffer(kBufferSize, '\0');
  passwd entry{};
  passwd* result = nullptr;
  // A record that does not fit the 4096-byte buffer makes getpwuid_r fail with ERANGE, which also
  // gives empty.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) != 0 || result == nullptr ||
      result->pw_dir == nullptr || *result->pw_dir == '\0') {
    return std::nullopt;
  }
  return std::filesystem::path(result->pw_dir);
}

std::optional<std::filesystem::path> applicationGroupContainer(std::string_view group) {
  // The identifier becomes one path component; anything that could leave the containers
  // directory is refused.
  if (group.empty() || group == "." || group == ".." ||
      group.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
    return std::nullopt;
  }
  const auto home = userDatabaseHomeDirectory();
  if (!home) return std::nullopt;
  std::filesystem::path container = *home / "Library" / "Group Containers" / std::string(group);
  try {
    // A failure to create the container becomes empty instead of an exception; an existing
    // container counts as success.
    fileSystem().createDirectories(container, kPrivateDirectoryMode);
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  return container;
}

}  // namespace ovra::platform

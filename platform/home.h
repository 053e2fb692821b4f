#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace ovra::platform {

// The home directory as the platform reports it to this process ("HOME"; the user database
// when it is unset or empty).  Empty when HOME is a relative path: every file would then land
// below whatever the current directory is, a different one for the browser and for the tool.
[[nodiscard]] std::optional<std::filesystem::path> processHomeDirectory();

// The home directory of the process's real user from the user database (getpwuid_r); a
// sandbox does not redirect it.  Empty when the lookup fails or names no home.
[[nodiscard]] std::optional<std::filesystem::path> userDatabaseHomeDirectory();

// The shared container of an application group: "<user-database home>/Library/Group
// Containers/<group>/", created (0700) when looked up, as the platform does.  Empty when the
// group identifier is not a single plain path component or the container cannot be made.
[[nodiscard]] std::optional<std::filesystem::path> applicationGroupContainer(std::string_view group);

}  // namespace ovra::platform

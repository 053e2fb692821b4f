#pragma once

// Where the tests expect a host manifest below a home directory, spelled out here once and
// independently of the code that computes it.

#include <filesystem>
#include <string_view>

namespace ovra::testing {

// The host manifest in a browser's native-messaging folder (`nativeDirectory`, as the browser
// table names it below "Application Support").
[[nodiscard]] inline std::filesystem::path hostManifestBelow(const std::filesystem::path& home,
                                                             std::string_view nativeDirectory) {
  return home / "Library/Application Support" / nativeDirectory / "com.ovra.app.json";
}

}  // namespace ovra::testing

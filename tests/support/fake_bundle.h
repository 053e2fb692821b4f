#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ovra::testing {

// An Info.plist whose top-level dictionary holds `entries` (already in XML form: "<key>K</key>
// <string>V</string>...").
[[nodiscard]] std::string infoPlist(std::string_view entries);

// A bundle directory with Contents/MacOS and a Contents/Info.plist naming `identifier` (no plist
// without one).  Returns `directory`.
std::filesystem::path makeBundle(const std::filesystem::path& directory, std::optional<std::string_view> identifier);

}  // namespace ovra::testing

#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace ovra::bridge_internal {

// Readers treat a larger mailbox file as missing, so a damaged or hostile file can never make
// them allocate without bound.
inline constexpr std::uint64_t kMaxMailboxFileBytes = 4'194'304;

// A profile report is still the profile's previous report, and an idle profile still listed,
// while it is younger than this (seconds).
inline constexpr double kProfileReportWindow = 120;

// Clocks of different processes disagree a little: a record dated up to this far ahead still
// counts as fresh (seconds).
inline constexpr double kFutureTolerance = 1;

inline constexpr const char* kStateFileName = "mix.json";
inline constexpr const char* kProfileFilePrefix = "profile-";
inline constexpr const char* kProfileFileExtension = ".json";

// The profile name of a profile report file ("profile-" + name + ".json"), or absent for any
// other entry.  The extension is whatever follows the last dot, compared exactly, so that a
// crashed writer's temporary file or "PROFILE-….JSON" never counts.
[[nodiscard]] std::optional<std::string_view> profileNameOfFile(std::string_view entry);

// The bytes of a mailbox file: its size is asked first, and a file that is missing, not a
// regular file, larger than kMaxMailboxFileBytes or unreadable counts as missing.
[[nodiscard]] std::optional<std::string> readMailboxFile(const std::filesystem::path& path);

// −kFutureTolerance ≤ (now − date) < window; an age that is not a number is never fresh.
[[nodiscard]] inline bool isFresh(platform::Date date, platform::Date now, double window) {
  const double age = now - date;
  return age >= -kFutureTolerance && age < window;
}

}  // namespace ovra::bridge_internal

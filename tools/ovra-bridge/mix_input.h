#pragma once

// The mixes a user hands to publish: a JSON object of tab identifier to mix.

#include <cstdint>
#include <optional>
#include <string>

#include "bridge/browser_extension_bridge.h"
#include "bridge/mailbox.h"

namespace ovra::tool {

// Publication input is a state-sized document at most: the browsers' readers take no larger
// state file.
inline constexpr std::uint64_t kMaxMixInputBytes = Mailbox::maxFileBytes;

// The mixes read from `file` (absent or "-": standard input); absent after telling the user
// why they cannot be read.  Keys that are not tab identifiers are kept, with a warning.
[[nodiscard]] std::optional<BrowserExtensionBridge::MixMap> readMixes(const std::optional<std::string>& file);

}  // namespace ovra::tool

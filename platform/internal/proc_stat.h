#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ovra::platform::internal {

// The parent process id in the text of /proc/PID/stat: the second field after the last ")",
// since the process name before it may itself hold spaces and parentheses.  Empty when the
// text is not in that form.
[[nodiscard]] std::optional<pid_t> parentFromStat(std::string_view statText);

// `target` without the " (deleted)" that Linux appends to the link of an executable that was
// removed or replaced since it started (a browser that updated itself while running).
[[nodiscard]] std::string_view withoutDeletedMarker(std::string_view target);

// The target of the symbolic link `link` (at most 4,096 bytes) with the marker above removed;
// empty when it cannot be read or is empty.
[[nodiscard]] std::optional<std::string> executableLinkTarget(const std::filesystem::path& link);

}  // namespace ovra::platform::internal

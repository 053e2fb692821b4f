#pragma once

#include <filesystem>
#include <string>

namespace ovra::setup {

// `path` in double quotes as a message for a person may show it: every control character as
// \xNN, so that a folder's name can neither split the message's line nor reach a terminal as a
// control sequence.
[[nodiscard]] std::string shownPath(const std::filesystem::path& path);

}  // namespace ovra::setup

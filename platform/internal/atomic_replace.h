#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ovra::platform::internal {

// The mkstemp template of the temporary file that replaces `targetName`: hidden, derived from
// the target's name (shortened so that the whole name stays within the 255-byte limit of a
// file name) and ending in the six placeholder characters, so that neither the template nor
// any name made from it ends like the target (".json" watchers never see a half-written file).
[[nodiscard]] std::string temporaryFileTemplate(std::string_view targetName);

// The target name embedded in `entryName` when it is a name that temporaryFileTemplate's
// template turns into (its placeholders filled with letters and digits); empty for every other
// name.  The target name may be shortened, as the template shortens it.
[[nodiscard]] std::optional<std::string_view> temporaryFileTarget(std::string_view entryName);

}  // namespace ovra::platform::internal

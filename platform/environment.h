#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ovra::platform {

// The value of the process's environment variable `name`; empty when it is unset or set to
// the empty string (the conventions that read such variables treat both alike).
[[nodiscard]] std::optional<std::string> environmentVariable(std::string_view name);

}  // namespace ovra::platform

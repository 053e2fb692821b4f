#pragma once

#include <functional>

namespace ovra::testing {

// The errno value carried by the std::system_error that `operation` throws; 0 when it returns.
// Any other exception passes through, so that a test sees it as the failure it is.
[[nodiscard]] int errorOf(const std::function<void()>& operation);

}  // namespace ovra::testing

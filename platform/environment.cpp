/*
 * Reads one environment variable, treating an unset variable and an empty value alike as absent.
 */
#include "platform/environment.h"

#include <stdlib.h>

namespace ovra::platform {

std::optional<std::string> environmentVariable(std::string_view name) {
  const std::string key(name);
  const char* value = ::getenv(key.c_str());
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

}  // namespace ovra::platform

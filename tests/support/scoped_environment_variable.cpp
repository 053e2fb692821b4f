/*
 * Saves the variable's value at construction, and the destructor either restores it or unsets the
 * variable again; setenv always overwrites.
 */
#include "tests/support/scoped_environment_variable.h"

#include <stdlib.h>

namespace ovra::testing {

ScopedEnvironmentVariable::ScopedEnvironmentVariable(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)) {
  // A null getenv result means unset, so previous_ stays empty and the destructor unsets the
  // variable instead of setting an empty string.
  if (const char* previous = ::getenv(name_.c_str())) previous_ = previous;
  if (value) {
    set(*value);
  } else {
    unset();
  }
}

ScopedEnvironmentVariable::~ScopedEnvironmentVariable() {
  if (previous_) {
    set(*previous_);
  } else {
    unset();
  }
}

void ScopedEnvironmentVariable::set(const std::string& value) const { ::setenv(name_.c_str(), value.c_str(), 1); }

void ScopedEnvironmentVariable::unset() const { ::unsetenv(name_.c_str()); }

}  // namespace ovra::testing

/*
 * Runs an operation and returns the code of any std::system_error it throws, else 0.
 */
#include "tests/support/error_of.h"

#include <system_error>

namespace ovra::testing {

int errorOf(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const std::system_error& error) {
    return error.code().value();
  }
  return 0;
}

}  // namespace ovra::testing

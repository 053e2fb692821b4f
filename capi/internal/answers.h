#pragma once

// How every function of the C interface answers: C++ failures never cross into the caller's
// language; each one becomes the function's failure value and, when asked for, an ovra_error
// that says what failed and why.

#include <exception>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "ovra/bridge.h"

struct ovra_error {
  std::string message;
};

namespace ovra::capi {

// A refusal for a person: what cannot be done and why.
class Refusal : public std::runtime_error {
 public:
  explicit Refusal(const std::string& message) : std::runtime_error(message) {}
};

// Sets `*error` (when asked for) to a new error carrying `message`.  When even that cannot be
// allocated, to the one error kept for running out of memory, which ovra_error_free() skips.
void setError(ovra_error** error, std::string_view message) noexcept;

// Runs `body` and returns what it returns, with `*error` cleared; returns `failed` with the
// reason in `*error` when it throws anything at all.
template <typename Result, typename Body>
Result answer(ovra_error** error, Result failed, Body&& body) noexcept {
  if (error != nullptr) *error = nullptr;
  try {
    return std::forward<Body>(body)();
  } catch (const std::bad_alloc&) {
    setError(error, "out of memory");
  } catch (const std::exception& failure) {
    setError(error, failure.what());
  } catch (...) {
    setError(error, "an unexpected failure inside the library");
  }
  return failed;
}

// `text` as a string the caller owns (ovra_string_free); throws std::bad_alloc.
[[nodiscard]] char* ownedCopy(std::string_view text);

// The argument `text`, named `what` in a refusal: refused when NULL or not valid UTF-8.
[[nodiscard]] std::string_view requireText(const char* text, std::string_view what);

// The same for functions that have no error to report through: absent instead of a refusal.
[[nodiscard]] std::optional<std::string_view> validText(const char* text) noexcept;

// `text` in double quotes for a message, its control characters shown as \n, \t or \xNN, so
// that what a caller passed can neither split the message's line nor drive a terminal.
[[nodiscard]] std::string inQuotes(std::string_view text);

}  // namespace ovra::capi

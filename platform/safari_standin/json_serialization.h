#pragma once

// The platform's untyped JSON serialiser, between platform::Object values and JSON bytes, used
// as the Safari extension uses it: always without options.

#include <optional>
#include <string>
#include <string_view>

#include "platform/safari_standin/json_object.h"

namespace ovra::platform {

class JSONSerialization final {
 public:
  JSONSerialization() = delete;

  // Deepest nesting of arrays and dictionaries that JSONObjectWithData accepts.
  static constexpr std::size_t maximumDepth = 1024;

  // True when `object` can be written as JSON: the top level is a dictionary or an array, every
  // dictionary key is a string, every number is finite, and nothing below is a UUID, date or
  // data object.  Looks at structure only, not at the bytes of strings.
  [[nodiscard]] static bool isValidJSONObject(const Object& object);

  // Compact JSON bytes of `object` (no whitespace; "/" written as "\/", as the platform does
  // without options; integers as integers, other numbers in their shortest round-trip form).
  // Empty when `object` is not a valid JSON object or a string in it is not valid UTF-8.
  [[nodiscard]] static std::optional<std::string> dataWithJSONObject(const Object& object);

  // The value of JSON bytes whose top level is a dictionary or an array (a bare string,
  // number, Boolean or null is refused, as without the fragments option).  Empty when the
  // bytes are not UTF-8 JSON, nest deeper than maximumDepth, or hold a number out of range.
  // A repeated dictionary key keeps its last value.
  [[nodiscard]] static std::optional<Object> JSONObjectWithData(std::string_view data);
};

}  // namespace ovra::platform

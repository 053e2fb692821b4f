#pragma once

// Parsed JSON turned into stand-in values, for the serialiser and for the request lines.

#include <simdjson.h>

#include <functional>
#include <optional>

#include "platform/safari_standin/json_object.h"

namespace ovra::platform {

// What a caller makes of a JSON object before it is read as a dictionary: nothing (the object is
// an ordinary dictionary), or its value instead, where an empty value refuses the whole text.
struct SpecialObject {
  bool taken = false;
  std::optional<Object> value;
};
using SpecialObjectReader = std::function<SpecialObject(simdjson::dom::object)>;

// The value of `json`: null, Booleans, numbers (signed, unsigned or double, as parsed), strings,
// arrays and dictionaries (a repeated key keeps its last value).  Empty only when `special`
// refuses an object somewhere inside.
[[nodiscard]] std::optional<Object> objectFromJSON(simdjson::dom::element json,
                                                   const SpecialObjectReader& special = {});

// This thread's parser, ready for a text of `size` bytes and refusing nesting deeper than
// `maxDepth`; nullptr when it cannot be allocated.  It is reused, so what it parsed stays valid
// only until the next call on the same thread.
[[nodiscard]] simdjson::dom::parser* boundedParser(std::size_t size, std::size_t maxDepth);

}  // namespace ovra::platform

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

// A parser for texts of up to `size` bytes that refuses nesting deeper than `maxDepth`; empty
// when it cannot be allocated.
[[nodiscard]] std::optional<simdjson::dom::parser> boundedParser(std::size_t size, std::size_t maxDepth);

}  // namespace ovra::platform

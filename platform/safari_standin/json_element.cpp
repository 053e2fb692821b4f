#include "platform/safari_standin/json_element.h"

#include <algorithm>
#include <string>
#include <utility>

namespace ovra::platform {

std::optional<Object> objectFromJSON(simdjson::dom::element json, const SpecialObjectReader& special) {
  using simdjson::dom::element_type;
  switch (json.type()) {
    case element_type::ARRAY: {
      // Copied out first: the range of a for loop would outlive a temporary result.
      simdjson::dom::array children = json.get_array().value_unsafe();
      Array array;
      array.reserve(children.size());
      for (simdjson::dom::element child : children) {
        auto item = objectFromJSON(child, special);
        if (!item) return std::nullopt;
        array.push_back(std::move(*item));
      }
      return Object(std::move(array));
    }
    case element_type::OBJECT: {
      simdjson::dom::object fields = json.get_object().value_unsafe();
      if (special) {
        if (auto result = special(fields); result.taken) return std::move(result.value);
      }
      Dictionary dictionary;
      dictionary.reserve(fields.size());
      for (auto field : fields) {
        auto item = objectFromJSON(field.value, special);
        if (!item) return std::nullopt;
        dictionary.set(std::string(field.key), std::move(*item));
      }
      return Object(std::move(dictionary));
    }
    case element_type::INT64: return Object(json.get_int64().value_unsafe());
    case element_type::UINT64: return Object(json.get_uint64().value_unsafe());
    case element_type::DOUBLE: return Object(json.get_double().value_unsafe());
    case element_type::STRING: return Object(std::string(json.get_string().value_unsafe()));
    case element_type::BOOL: return Object(json.get_bool().value_unsafe());
    case element_type::NULL_VALUE: break;
  }
  return Object(Null{});
}

simdjson::dom::parser* boundedParser(std::size_t size, std::size_t maxDepth) {
  // Small texts share one minimum capacity.  After a large text the buffers (some 15 bytes per
  // byte of text) are dropped at the next ordinary one, so that one big message does not pin
  // tens of megabytes to the extension's thread.
  constexpr std::size_t kMinimumCapacity = 64;
  constexpr std::size_t kRetainedCapacity = std::size_t{1} << 20;
  thread_local simdjson::dom::parser parser;  // no capacity until first made ready
  const std::size_t wanted = std::max(size, kMinimumCapacity);
  const bool shrink = parser.capacity() > kRetainedCapacity && size <= kRetainedCapacity;
  if (shrink || parser.capacity() < wanted || parser.max_depth() != maxDepth) {
    parser = simdjson::dom::parser();
    if (parser.allocate(wanted, maxDepth) != simdjson::SUCCESS) {
      parser = simdjson::dom::parser();  // nothing half-made is kept for the next call
      return nullptr;
    }
  }
  return &parser;
}

}  // namespace ovra::platform

#include "json/reader.h"

#include <array>
#include <cmath>
#include <new>
#include <string>
#include <utility>

namespace ovra::json {
namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;
using simdjson::dom::object;

[[noreturn]] void fail(std::string message) { throw DecodingError(std::move(message)); }

}  // namespace

[[noreturn]] void failMember(std::string_view key, std::string_view problem) {
  std::string message = "member \"";
  message += key;
  message += "\" ";
  message += problem;
  fail(std::move(message));
}

namespace {

// A parser's buffers take about 15 bytes per byte of the largest document it has read.  Ordinary
// records stay far below this; after a larger one the buffers are dropped at the next ordinary
// parse, so that one big file does not pin tens of megabytes to a long-lived thread.
constexpr std::size_t kRetainedCapacity = std::size_t{1} << 20;

simdjson::dom::parser freshParser() {
  simdjson::dom::parser parser;
  // The parser walks documents without recursion, so depth costs it no stack; the bound is for
  // every reader that walks elements recursively, and so that a document of nothing but
  // brackets is refused before anyone looks at it.  The records nest three levels (a State's
  // mixes hold objects of numbers); 128 leaves room for whatever extensions put into members
  // that are ignored, yet keeps any recursive walk to a few kilobytes of stack.
  if (parser.allocate(simdjson::dom::MINIMAL_DOCUMENT_CAPACITY, kMaxDepth) != simdjson::SUCCESS) {
    throw std::bad_alloc();
  }
  return parser;
}

// One parser per thread, reused so that its buffers are allocated once, not per document.
simdjson::dom::parser& threadParser(std::size_t documentSize) {
  thread_local simdjson::dom::parser parser = freshParser();
  if (parser.capacity() > kRetainedCapacity && documentSize <= kRetainedCapacity) parser = freshParser();
  return parser;
}

template <typename T>
T take(simdjson::simdjson_result<T>&& result, std::string_view what) {
  T value;
  if (std::move(result).get(value) != simdjson::SUCCESS) {
    std::string message = "expected ";
    message += what;
    fail(std::move(message));
  }
  return value;
}

// 2^63 as a double: the first value past the signed 64-bit range.
constexpr double kTwoTo63 = 9223372036854775808.0;
// Halfway between FLT_MAX and 2^128: a double at or past it rounds to infinity as a float.
constexpr double kFloatOverflow = 0x1.ffffffp127;

}  // namespace

element parseDocument(std::string_view json) {
  element root;
  // The parser copies the text into its own padded buffer: callers hand us views of frames and
  // files that have no padding after them.
  const auto error = threadParser(json.size()).parse(json.data(), json.size(), true).get(root);
  if (error != simdjson::SUCCESS) {
    std::string message = "invalid JSON: ";
    message += simdjson::error_message(error);
    fail(std::move(message));
  }
  return root;
}

std::optional<element> tryParseDocument(std::string_view json) noexcept { return tryParseDocument(json, json.size()); }

std::optional<element> tryParseDocument(std::string_view json, std::size_t capacity) noexcept {
  const bool copy = capacity < json.size() || capacity - json.size() < simdjson::SIMDJSON_PADDING;
  try {
    element root;
    if (threadParser(json.size()).parse(json.data(), json.size(), copy).get(root) != simdjson::SUCCESS) {
      return std::nullopt;
    }
    return root;
  } catch (...) {
    return std::nullopt;  // no parser could be made
  }
}

object readObject(element element) { return take(element.get_object(), "an object"); }

simdjson::dom::array readArray(element element) { return take(element.get_array(), "an array"); }

element requiredMember(object object, std::string_view key) {
  // at_key returns the first member of that name: with duplicate names the first one counts,
  // everywhere (maps keep their first entry too).
  element value;
  if (object.at_key(key).get(value) != simdjson::SUCCESS) failMember(key, "is missing");
  return value;
}

std::optional<element> optionalMember(object object, std::string_view key) {
  element value;
  if (object.at_key(key).get(value) != simdjson::SUCCESS || value.is_null()) return std::nullopt;
  return value;
}

bool readBool(element element) { return take(element.get_bool(), "true or false"); }

std::int64_t readInt64(element element) {
  switch (element.type()) {
    case element_type::INT64: return element.get_int64().value_unsafe();
    case element_type::DOUBLE: {
      // A number written with a fraction or exponent counts when its value is integral: 7.0 and
      // 1e3 are integers, 7.5 is not.
      const double value = element.get_double().value_unsafe();
      if (value >= -kTwoTo63 && value < kTwoTo63 && std::trunc(value) == value) {
        return static_cast<std::int64_t>(value);
      }
      fail("expected an integer within 64 bits");
    }
    default:
      // UINT64 holds only values above INT64_MAX.
      fail("expected an integer within 64 bits");
  }
}

float readFloat(element element) {
  double value = 0;
  if (element.get_double().get(value) != simdjson::SUCCESS) fail("expected a number");
  // The shortest text of FLT_MAX ("3.4028235e38") reads as a double just above FLT_MAX; what
  // counts is whether the value rounds to a finite float.
  if (!(std::fabs(value) < kFloatOverflow)) fail("expected a number within the range of a float");
  return static_cast<float>(value);
}

double readDate(element element) { return take(element.get_double(), "a number"); }

std::string_view readString(element element) { return take(element.get_string(), "a string"); }

Uuid readUuid(element element) {
  auto uuid = Uuid::parse(readString(element));
  if (!uuid) fail("expected a UUID");
  return *uuid;
}

std::vector<std::int64_t> readInt64List(element element) {
  const auto array = readArray(element);
  std::vector<std::int64_t> list;
  list.reserve(array.size());
  for (const auto item : array) list.push_back(readInt64(item));
  return list;
}

std::optional<bool> readOptionalBool(object object, std::string_view key) {
  if (auto value = optionalMember(object, key)) return readBool(*value);
  return std::nullopt;
}

std::optional<float> readOptionalFloat(object object, std::string_view key) {
  if (auto value = optionalMember(object, key)) return readFloat(*value);
  return std::nullopt;
}

std::optional<double> readOptionalDate(object object, std::string_view key) {
  if (auto value = optionalMember(object, key)) return readDate(*value);
  return std::nullopt;
}

std::optional<std::string_view> readOptionalString(object object, std::string_view key) {
  if (auto value = optionalMember(object, key)) return readString(*value);
  return std::nullopt;
}

void checkOptionalInt64List(object object, std::string_view key) {
  if (auto value = optionalMember(object, key)) {
    for (const auto item : readArray(*value)) (void)readInt64(item);
  }
}

std::optional<std::vector<std::int64_t>> readOptionalInt64List(object object, std::string_view key) {
  if (auto value = optionalMember(object, key)) return readInt64List(*value);
  return std::nullopt;
}

}  // namespace ovra::json

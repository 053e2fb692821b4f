#pragma once

// The strict JSON reader: a whole text parsed and validated at once, then read element by
// element.  Each helper throws ovra::json::DecodingError when the element does not have the
// expected form.
//
// The elements, and every std::string_view taken from them, live in a parser that belongs to the
// calling thread: they stay valid only until that thread's next parseDocument().  Copy what you
// keep before parsing again.

#include <simdjson.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "json/errors.h"
#include "platform/uuid.h"

namespace ovra::json {

// Deepest nesting of arrays and objects that a document may have.
inline constexpr std::size_t kMaxDepth = 128;

// Parses and validates a whole JSON text (grammar, UTF-8, escapes, nesting depth).
[[nodiscard]] simdjson::dom::element parseDocument(std::string_view json);
// The same without throwing: empty where parseDocument would throw.  For readers that treat a
// damaged text as a missing one and meet them often (mailbox files, fuzzed input), where an
// exception per text costs more than the parse.
[[nodiscard]] std::optional<simdjson::dom::element> tryParseDocument(std::string_view json) noexcept;
// The same for a text whose buffer holds `capacity` bytes from its start: with the parser's
// padding to spare past the end it is read in place, where otherwise it would be copied first.
[[nodiscard]] std::optional<simdjson::dom::element> tryParseDocument(std::string_view json,
                                                                     std::size_t capacity) noexcept;

// The element as an object; throws unless it is one.
[[nodiscard]] simdjson::dom::object readObject(simdjson::dom::element element);
// The element as an array; throws unless it is one.
[[nodiscard]] simdjson::dom::array readArray(simdjson::dom::element element);

// The member named `key`; throws when missing.  With duplicate names the first one counts.
[[nodiscard]] simdjson::dom::element requiredMember(simdjson::dom::object object, std::string_view key);
// The member named `key`, absent when missing or null.  With duplicate names the first counts.
[[nodiscard]] std::optional<simdjson::dom::element> optionalMember(simdjson::dom::object object, std::string_view key);

// Only true and false.
[[nodiscard]] bool readBool(simdjson::dom::element element);
// An integral number within signed 64 bits (7, -3, 7.0 and 1e3 pass; 7.5 and 2^63 fail).
[[nodiscard]] std::int64_t readInt64(simdjson::dom::element element);
// Any number whose value, rounded to the nearest float, is finite.
[[nodiscard]] float readFloat(simdjson::dom::element element);
// Any number: seconds since 2001-01-01 00:00:00 UTC.
[[nodiscard]] double readDate(simdjson::dom::element element);
// A string; the view lives in the thread's parser (see above).
[[nodiscard]] std::string_view readString(simdjson::dom::element element);
// A string of the 36-character UUID form, in either case.
[[nodiscard]] Uuid readUuid(simdjson::dom::element element);
// An array of integers.
[[nodiscard]] std::vector<std::int64_t> readInt64List(simdjson::dom::element element);

// Throws DecodingError naming the member `key` and what is wrong with it.
[[noreturn]] void failMember(std::string_view key, std::string_view problem);

// Whether two member names are equal, compared byte by byte in place: names are short, and a
// call to memcmp for each comparison costs more than the comparison.
[[nodiscard]] inline bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// The first member of each of `names`, found in one pass over the object: the records are read
// by the thousand, and a search per name compares every name again each time.  Writers put the
// members in the order of `names`, so the name after the last one found is tried first.
template <std::size_t N>
class Members {
  static_assert(N <= 32, "one bit per name");

 public:
  Members(simdjson::dom::object object, const std::array<std::string_view, N>& names) : names_(names) {
    std::size_t next = 0;
    // Through the iterator, not its key-value pairs: a pair is built on the stack and read back
    // whole, which stalls on every member.
    for (auto member = object.begin(); member != object.end(); ++member) {
      const std::string_view key = member.key();
      std::size_t index = next;
      if (index >= N || !sameName(key, names[index])) {
        index = 0;
        while (index < N && !sameName(key, names[index])) ++index;
        if (index == N) continue;
      }
      if (!has(index)) {
        values_[index] = member.value();
        found_ |= std::uint32_t{1} << index;
      }
      next = index + 1;
    }
  }
  // As requiredMember.
  [[nodiscard]] simdjson::dom::element required(std::size_t index) const {
    if (!has(index)) failMember(names_[index], "is missing");
    return values_[index];
  }
  // As optionalMember.
  [[nodiscard]] std::optional<simdjson::dom::element> optional(std::size_t index) const {
    if (!has(index) || values_[index].is_null()) return std::nullopt;
    return values_[index];
  }

 private:
  [[nodiscard]] bool has(std::size_t index) const { return (found_ >> index & 1U) != 0; }

  const std::array<std::string_view, N>& names_;
  // Plain elements and a mask of those found: an array of optionals is written a flag at a time
  // and read back whole, which stalls on every member.
  std::array<simdjson::dom::element, N> values_{};
  std::uint32_t found_ = 0;
};

// Checks, without keeping it, that a member is absent, null or an array of integers as
// readOptionalInt64List would read it.
void checkOptionalInt64List(simdjson::dom::object object, std::string_view key);

[[nodiscard]] std::optional<bool> readOptionalBool(simdjson::dom::object object, std::string_view key);
[[nodiscard]] std::optional<float> readOptionalFloat(simdjson::dom::object object, std::string_view key);
[[nodiscard]] std::optional<double> readOptionalDate(simdjson::dom::object object, std::string_view key);
[[nodiscard]] std::optional<std::string_view> readOptionalString(simdjson::dom::object object, std::string_view key);
[[nodiscard]] std::optional<std::vector<std::int64_t>> readOptionalInt64List(simdjson::dom::object object,
                                                                             std::string_view key);

}  // namespace ovra::json

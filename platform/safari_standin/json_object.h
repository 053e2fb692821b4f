#pragma once

// Values as the platform's JSON serialiser sees them: the JSON-compatible kinds (dictionary,
// array, string, number, Boolean, null) and a few objects that have no JSON form (a UUID, a
// date, raw data).  A number may be NaN or infinite in memory, and a dictionary key may be any
// object, exactly as on the platform; JSONSerialization decides what of this can be written.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "platform/clock.h"
#include "platform/uuid.h"

namespace ovra::platform {

class Object;

using Array = std::vector<Object>;

// An unordered map from object to object that remembers insertion order, so that what is
// written out is stable.  Setting a key that is already present replaces its value in place.
class Dictionary {
 public:
  using Entry = std::pair<Object, Object>;

  Dictionary();
  Dictionary(std::initializer_list<Entry> entries);
  Dictionary(const Dictionary& other);
  Dictionary& operator=(const Dictionary& other);
  Dictionary(Dictionary&&) noexcept;
  Dictionary& operator=(Dictionary&&) noexcept;
  ~Dictionary();

  // Room for `count` entries, so that filling a dictionary of known size moves nothing.
  void reserve(std::size_t count);

  // The value under a string key; nullptr when there is none.
  [[nodiscard]] const Object* find(std::string_view key) const;
  [[nodiscard]] const Object* find(const char* key) const { return find(std::string_view(key)); }
  [[nodiscard]] const Object* find(const std::string& key) const { return find(std::string_view(key)); }
  // The value under any key (compared as objects); nullptr when there is none.
  [[nodiscard]] const Object* find(const Object& key) const;

  void set(Object key, Object value);

  [[nodiscard]] const std::vector<Entry>& entries() const { return entries_; }
  // Defined below Object: an entry's size is only known once Object is complete.
  [[nodiscard]] std::size_t size() const;
  [[nodiscard]] bool empty() const;

  // Same keys with equal values, in any order.
  friend bool operator==(const Dictionary& a, const Dictionary& b);

 private:
  [[nodiscard]] std::ptrdiff_t indexOf(const Object& key) const;

  // Below this many entries a key is found by a linear search: most dictionaries (a message, its
  // tabs, a reply's mixes) are that small, and an index would cost an allocation per key.
  static constexpr std::size_t kIndexedFrom = 16;
  [[nodiscard]] std::ptrdiff_t indexOfString(std::string_view key) const;

  std::vector<Entry> entries_;
  // Once the dictionary is large, the position of each string key in entries_; other keys are
  // always found by a linear search, as they never come from JSON text.  Held by pointer so that
  // a small dictionary, and every object, stays small.
  struct StringIndex;
  std::unique_ptr<StringIndex> index_;
};

// A date object: seconds since 2001-01-01 00:00:00 UTC.  Not JSON.
struct DateObject {
  Date seconds = 0;
  friend bool operator==(const DateObject&, const DateObject&) = default;
};

// A raw byte buffer.  Not JSON.
struct DataObject {
  std::string bytes;
  friend bool operator==(const DataObject&, const DataObject&) = default;
};

struct Null {
  friend bool operator==(Null, Null) = default;
};

class Object {
 public:
  // Integers keep their integer nature (a parsed 3 is not 3.0); std::uint64_t holds only what
  // does not fit std::int64_t.
  using Value = std::variant<Null, bool, std::int64_t, std::uint64_t, double, std::string, Array, Dictionary, Uuid,
                             DateObject, DataObject>;

  Object() = default;
  Object(Null) {}
  Object(bool value) : value_(value) {}
  template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>) Object(T value) : value_(integer(value)) {}
  Object(double value) : value_(value) {}
  Object(std::string value) : value_(std::move(value)) {}
  Object(std::string_view value) : value_(std::string(value)) {}
  Object(const char* value) : value_(std::string(value)) {}
  Object(Array value) : value_(std::move(value)) {}
  Object(Dictionary value) : value_(std::move(value)) {}
  Object(Uuid value) : value_(value) {}
  Object(DateObject value) : value_(value) {}
  Object(DataObject value) : value_(std::move(value)) {}

  [[nodiscard]] const Value& value() const { return value_; }

  // The value when it is of kind T; nullptr otherwise.
  template <class T>
  [[nodiscard]] const T* as() const {
    return std::get_if<T>(&value_);
  }
  template <class T>
  [[nodiscard]] bool is() const {
    return std::holds_alternative<T>(value_);
  }

  // Numbers compare by value across their kinds only when both are the same kind; NaN equals
  // nothing.
  friend bool operator==(const Object& a, const Object& b) { return a.value_ == b.value_; }

 private:
  template <std::integral T>
  static Value integer(T value) {
    if constexpr (std::is_signed_v<T>) {
      return static_cast<std::int64_t>(value);
    } else {
      if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<std::int64_t>(value);
      }
      return static_cast<std::uint64_t>(value);
    }
  }

  Value value_;
};

inline std::size_t Dictionary::size() const { return entries_.size(); }
inline bool Dictionary::empty() const { return entries_.empty(); }

}  // namespace ovra::platform

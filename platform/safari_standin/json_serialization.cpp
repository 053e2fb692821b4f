/*
 * Converts between platform Objects and JSON text. Writing is two passes: isValidValue first
 * checks the whole tree, then a Writer appends compact text to its own buffer, which take() moves
 * out. Writer relies on that check and can only fail on a string that is not UTF-8. Reading builds
 * a simdjson parser bounded by the input size and maximumDepth, refuses a scalar root and hands
 * the parsed root to objectFromJSON.
 */
#include "platform/safari_standin/json_serialization.h"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <type_traits>

#include "platform/safari_standin/json_element.h"

namespace ovra::platform {
namespace {

// Recurses through arrays and dictionary values. An empty array or dictionary is valid, since
// all_of on an empty range is true; a dictionary holding an integer key such as 3 is not.
bool isValidValue(const Object& object) {
  return std::visit(
      [](const auto& value) -> bool {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, double>) {
          // NaN and the infinities have no JSON text, so they make the whole tree invalid.
          return std::isfinite(value);
        } else if constexpr (std::is_same_v<T, Array>) {
          return std::all_of(value.begin(), value.end(), isValidValue);
        } else if constexpr (std::is_same_v<T, Dictionary>) {
          return std::all_of(value.entries().begin(), value.entries().end(), [](const auto& entry) {
            return entry.first.template is<std::string>() && isValidValue(entry.second);
          });
        } else {
          // UUID, date and data objects reach this branch and yield false.
          return std::is_same_v<T, Null> || std::is_same_v<T, bool> || std::is_same_v<T, std::int64_t> ||
                 std::is_same_v<T, std::uint64_t> || std::is_same_v<T, std::string>;
        }
      },
      object.value());
}

// Shortest text that reads back as the same value; integral doubles come out without a
// fraction ("3"), as the platform writes them, unless they are beyond 64 bits, where plain
// digits would read back as an integer that no reader takes.
template <class T>
void appendNumber(std::string& out, T value) {
  std::array<char, 32> buffer{};
  auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  out.append(buffer.data(), end);
  if constexpr (std::is_same_v<T, double>) {
    // Only doubles of magnitude 2^63 or more get the suffix, so 3.0 stays "3". A large double
    // written as plain digits gets ".0" so it still reads back as a double.
    if (std::fabs(value) >= 0x1p63 &&
        std::find_if(buffer.data(), end, [](char c) { return c == '.' || c == 'e'; }) == end) {
      out += ".0";
    }
  }
}

class Writer {
 public:
  // False when a string is not valid UTF-8; the object is known to be valid otherwise.
  bool write(const Object& object) {
    return std::visit(
        [this](const auto& value) -> bool {
          using T = std::decay_t<decltype(value)>;
          if constexpr (std::is_same_v<T, Null>) {
            out_ += "null";
          } else if constexpr (std::is_same_v<T, bool>) {
            out_ += value ? "true" : "false";
          } else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t> ||
                               std::is_same_v<T, double>) {
            appendNumber(out_, value);
          } else if constexpr (std::is_same_v<T, std::string>) {
            // An invalid string fails the whole write; the partly written text is never taken.
            return string(value);
          } else if constexpr (std::is_same_v<T, Array>) {
            out_ += '[';
            for (std::size_t i = 0; i < value.size(); ++i) {
              if (i > 0) out_ += ',';
              if (!write(value[i])) return false;
            }
            out_ += ']';
          } else if constexpr (std::is_same_v<T, Dictionary>) {
            out_ += '{';
            bool first = true;
            for (const auto& [key, item] : value.entries()) {
              if (!first) out_ += ',';
              first = false;
              // isValidValue has already required every key to be a string, so the as<> result is
              // dereferenced without a check.
              if (!string(*key.template as<std::string>())) return false;
              out_ += ':';
              if (!write(item)) return false;
            }
            out_ += '}';
          } else {
            return false;  // UUID, date, data: ruled out by the validity test
          }
          return true;
        },
        object.value());
  }

  std::string take() { return std::move(out_); }

 private:
  bool string(const std::string& text) {
    // Validated before the opening quote is written, so a failure appends nothing for this string.
    if (!simdjson::validate_utf8(text.data(), text.size())) return false;
    static constexpr char kHex[] = "0123456789abcdef";
    out_ += '"';
    // Unescaped bytes are copied in runs rather than one by one. For "a/b", "a" is copied, then
    // "\/", then run becomes 2 and the final append adds "b".
    std::size_t run = 0;  // start of the bytes not yet copied
    for (std::size_t i = 0; i < text.size(); ++i) {
      const auto byte = static_cast<unsigned char>(text[i]);
      const char* escape = nullptr;
      std::array<char, 7> control{};
      switch (byte) {
        case '"': escape = "\\\""; break;
        case '\\': escape = "\\\\"; break;
        // Escaping "/" matches what the header promises for the platform's output without options.
        case '/': escape = "\\/"; break;
        case '\b': escape = "\\b"; break;
        case '\f': escape = "\\f"; break;
        case '\n': escape = "\\n"; break;
        case '\r': escape = "\\r"; break;
        case '\t': escape = "\\t"; break;
        default:
          if (byte < 0x20) {
            control = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xF], '\0'};
            escape = control.data();
          }
      }
      if (escape == nullptr) continue;
      out_.append(text, run, i - run);
      out_ += escape;
      run = i + 1;
    }
    out_.append(text, run);
    out_ += '"';
    return true;
  }

  std::string out_;
};

}  // namespace

bool JSONSerialization::isValidJSONObject(const Object& object) {
  if (!object.is<Array>() && !object.is<Dictionary>()) return false;
  return isValidValue(object);
}

std::optional<std::string> JSONSerialization::dataWithJSONObject(const Object& object) {
  // The validity test must run first, because Writer assumes string keys and no non-JSON kinds.
  if (!isValidJSONObject(object)) return std::nullopt;
  Writer writer;
  if (!writer.write(object)) return std::nullopt;
  return writer.take();
}

std::optional<Object> JSONSerialization::JSONObjectWithData(std::string_view data) {
  auto parser = boundedParser(data.size(), maximumDepth);
  if (!parser) return std::nullopt;
  simdjson::dom::element root;
  // The true argument lets simdjson copy the input into a padded buffer, since a string_view
  // carries no padding.
  if (parser->parse(data.data(), data.size(), true).get(root) != simdjson::SUCCESS) return std::nullopt;
  // A bare string, number, Boolean or null is refused, as the header requires.
  if (!root.is_array() && !root.is_object()) return std::nullopt;
  return objectFromJSON(root);
}

}  // namespace ovra::platform

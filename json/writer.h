#pragma once

// A small JSON writer of compact output.  Strings are written as UTF-8 with only the escapes
// JSON requires; numbers in their shortest round-trip form.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ovra::json {

// Appends compact JSON to a string.  The caller pairs begin/end calls and gives every object
// member a key before its value; the writer only places the commas.
class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}

  void beginObject();
  void endObject();
  void beginArray();
  void endArray();
  // The name of the next object member.
  void key(std::string_view name);
  // The same for a name that needs no escaping (the records' own member names), written as is.
  void plainKey(std::string_view name);

  void string(std::string_view text);
  void boolean(bool value);
  void int64(std::int64_t value);
  // Shortest text that reads back as the same float.  Throws EncodingError for NaN or an
  // infinity, which have no JSON form.
  void float32(float value);
  // Shortest text that reads back as the same double.  Throws EncodingError when not finite.
  void float64(double value);
  // Writes `text` as is: it must already be one complete JSON value.
  void raw(std::string_view text);

 private:
  void separate();

  std::string& out_;
  bool needsComma_ = false;
};

// Appends `text` as a JSON string, quotes included.  Valid UTF-8 passes unchanged; a byte
// sequence that is not UTF-8 is written as U+FFFD so that the output stays valid JSON.
void appendString(std::string& out, std::string_view text);

// The longest text appendString and spellString give for `text`: an escape takes six bytes for
// one.
[[nodiscard]] constexpr std::size_t maxStringLength(std::string_view text) { return 6 * text.size() + 2; }
// appendString's text written at `out`, which has room for maxStringLength(text) bytes; returns
// the end of what was written.  For writers that spell many short values into one buffer and
// append it at once, where an append per value costs more than the values.
[[nodiscard]] char* spellString(char* out, std::string_view text);

}  // namespace ovra::json

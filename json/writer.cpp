#include "json/writer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <system_error>

#include "json/errors.h"

namespace ovra::json {
namespace {

// 0: the byte is written as is; 1: it needs an escape; 2: it starts (or continues) a multi-byte
// sequence, which must be checked as UTF-8.
constexpr std::array<std::uint8_t, 256> kByteClass = [] {
  std::array<std::uint8_t, 256> table{};
  for (std::size_t i = 0; i < 0x20; ++i) table[i] = 1;
  table['"'] = 1;
  table['\\'] = 1;
  for (std::size_t i = 0x80; i < 0x100; ++i) table[i] = 2;
  return table;
}();

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// The escape of a byte that needs one, written at `out` (at most six bytes); returns its end.
char* spellEscape(char* out, unsigned char c) {
  const auto two = [&out](char second) {
    *out++ = '\\';
    *out++ = second;
    return out;
  };
  switch (c) {
    case '"': return two('"');
    case '\\': return two('\\');
    case '\b': return two('b');
    case '\f': return two('f');
    case '\n': return two('n');
    case '\r': return two('r');
    case '\t': return two('t');
    default: break;
  }
  constexpr std::string_view hex = "0123456789abcdef";
  const char escape[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
  return std::copy(std::begin(escape), std::end(escape), out);
}

void appendEscape(std::string& out, unsigned char c) {
  char escape[6];
  out.append(escape, spellEscape(escape, c));
}

// Length of the well-formed UTF-8 sequence at the start of `s` (which begins with a byte of 0x80
// or more), or 0 when it is ill-formed; `*consumed` is then the length of its maximal ill-formed
// prefix, which becomes one U+FFFD.
std::size_t utf8SequenceLength(std::string_view s, std::size_t* consumed) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    *consumed = 1;
    return 0;
  }
  std::size_t i = 1;
  for (; i < length && i < s.size(); ++i) {
    const unsigned char c = byte(i);
    if (c < low || c > high) break;
    low = 0x80;
    high = 0xBF;
  }
  if (i == length) return length;
  *consumed = i;
  return 0;
}

// std::to_chars without a format gives the shortest text that reads back as the same value; its
// forms ("0.1", "1e+20", "1e-07") are all JSON numbers.  Negative zero is the exception: "-0"
// reads back as the integer 0, so it gets a fraction to keep its sign.
void appendNumber(std::string& out, double value) {
  if (value == 0 && std::signbit(value)) {
    out += "-0.0";
    return;
  }
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
  // The shortest text of a large integral double can be plain digits (-92233720368547758080),
  // which readers take for an integer and refuse once it is beyond 64 bits; a fraction keeps it
  // a floating-point number.
  if (std::fabs(value) >= 0x1p63 &&
      std::find_if(buffer, result.ptr, [](char c) { return c == '.' || c == 'e'; }) == result.ptr) {
    out += ".0";
  }
}

void appendNumber(std::string& out, float value) {
  if (value == 0 && std::signbit(value)) {
    out += "-0.0";
    return;
  }
  // Readers parse numbers as doubles and round those to float.  For two values (+-7.038531e-26,
  // found by trying all 2^32 floats) the shortest float text lands exactly halfway between two
  // floats as a double and rounds to the wrong neighbour; those get the double's shortest text,
  // which names the float exactly.  They are named by their bits rather than found by reading the
  // text back, since not every C++ library reads floating-point text with std::from_chars.
  constexpr std::uint32_t kMagnitudeBits = 0x7FFFFFFF;
  constexpr std::uint32_t kHalfwayWhenReadAsDouble = 0x15AE43FD;
  if ((std::bit_cast<std::uint32_t>(value) & kMagnitudeBits) == kHalfwayWhenReadAsDouble) {
    appendNumber(out, static_cast<double>(value));
    return;
  }
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

// True when none of the 8 bytes at `p` needs a look: no control character, quote, backslash or
// byte of a multi-byte sequence.  Each test leaves a byte's high bit set when it matches; a
// borrow can only spread from a byte that already matched, so a zero result is exact.
bool isPlainWord(const char* p) {
  constexpr std::uint64_t ones = 0x0101010101010101;
  constexpr std::uint64_t highs = 0x8080808080808080;
  std::uint64_t word = 0;
  std::memcpy(&word, p, sizeof word);
  const std::uint64_t control = word - ones * 0x20;
  const std::uint64_t quote = word ^ (ones * '"');
  const std::uint64_t backslash = word ^ (ones * '\\');
  const std::uint64_t hits = (control & ~word) | ((quote - ones) & ~quote) | ((backslash - ones) & ~backslash) | word;
  return (hits & highs) == 0;
}

}  // namespace

namespace {

// The walk appendString and spellString share: `copy(from, length)` takes each run that needs
// nothing done, `escape(c)` each byte that needs an escape, and a broken UTF-8 sequence becomes
// U+FFFD.
template <typename Copy, typename Escape>
void walkString(std::string_view text, Copy&& copy, Escape&& escape) {
  std::size_t runStart = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i + 8 <= text.size() && isPlainWord(text.data() + i)) i += 8;
    if (i == text.size()) break;
    const auto c = static_cast<unsigned char>(text[i]);
    const std::uint8_t kind = kByteClass[c];
    if (kind == 0) {
      ++i;
      continue;
    }
    if (kind == 2) {
      std::size_t consumed = 0;
      if (const std::size_t length = utf8SequenceLength(text.substr(i), &consumed)) {
        i += length;
        continue;
      }
      copy(text.data() + runStart, i - runStart);
      copy(kReplacement.data(), kReplacement.size());
      i += consumed;
      runStart = i;
      continue;
    }
    copy(text.data() + runStart, i - runStart);
    escape(c);
    ++i;
    runStart = i;
  }
  copy(text.data() + runStart, text.size() - runStart);
}

}  // namespace

void appendString(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  walkString(
      text, [&out](const char* from, std::size_t length) { out.append(from, length); },
      [&out](unsigned char c) { appendEscape(out, c); });
  out.push_back('"');
}

char* spellString(char* out, std::string_view text) {
  *out++ = '"';
  walkString(
      text,
      [&out](const char* from, std::size_t length) {
        std::memcpy(out, from, length);
        out += length;
      },
      [&out](unsigned char c) { out = spellEscape(out, c); });
  *out++ = '"';
  return out;
}

void JsonWriter::separate() {
  if (needsComma_) out_.push_back(',');
}

void JsonWriter::beginObject() {
  separate();
  out_.push_back('{');
  needsComma_ = false;
}

void JsonWriter::endObject() {
  out_.push_back('}');
  needsComma_ = true;
}

void JsonWriter::beginArray() {
  separate();
  out_.push_back('[');
  needsComma_ = false;
}

void JsonWriter::endArray() {
  out_.push_back(']');
  needsComma_ = true;
}

void JsonWriter::key(std::string_view name) {
  separate();
  appendString(out_, name);
  out_.push_back(':');
  needsComma_ = false;
}

void JsonWriter::plainKey(std::string_view name) {
  // Spelled out whole and appended once: every member of every record has its key written here,
  // and each append checks the string's room again.
  std::array<char, 64> spelled{};
  if (name.size() + 4 > spelled.size()) {
    separate();
    out_.push_back('"');
    out_ += name;
    out_ += "\":";
  } else {
    char* at = spelled.data();
    if (needsComma_) *at++ = ',';
    *at++ = '"';
    at = std::copy(name.begin(), name.end(), at);
    *at++ = '"';
    *at++ = ':';
    out_.append(spelled.data(), static_cast<std::size_t>(at - spelled.data()));
  }
  needsComma_ = false;
}

void JsonWriter::string(std::string_view text) {
  separate();
  appendString(out_, text);
  needsComma_ = true;
}

void JsonWriter::boolean(bool value) {
  separate();
  out_ += value ? std::string_view("true") : std::string_view("false");
  needsComma_ = true;
}

void JsonWriter::int64(std::int64_t value) {
  separate();
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out_.append(buffer, result.ptr);
  needsComma_ = true;
}

void JsonWriter::float32(float value) {
  if (!std::isfinite(value)) throw EncodingError("a float that is NaN or infinite has no JSON form");
  separate();
  appendNumber(out_, value);
  needsComma_ = true;
}

void JsonWriter::float64(double value) {
  if (!std::isfinite(value)) throw EncodingError("a number that is NaN or infinite has no JSON form");
  separate();
  appendNumber(out_, value);
  needsComma_ = true;
}

void JsonWriter::raw(std::string_view text) {
  separate();
  out_ += text;
  needsComma_ = true;
}

}  // namespace ovra::json

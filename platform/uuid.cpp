#include "platform/uuid.h"

#include <uuid/uuid.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace ovra {

namespace {
constexpr std::size_t kTextLength = 36;

// The value of each character as a hexadecimal digit, or -1: a table, since the branches of a
// range test cost more than the rest of the parse.
constexpr std::array<std::int8_t, 256> kHexValues = [] {
  std::array<std::int8_t, 256> values{};
  values.fill(-1);
  for (std::size_t digit = 0; digit < 10; ++digit) values['0' + digit] = static_cast<std::int8_t>(digit);
  for (std::size_t digit = 0; digit < 6; ++digit) {
    values['a' + digit] = static_cast<std::int8_t>(10 + digit);
    values['A' + digit] = static_cast<std::int8_t>(10 + digit);
  }
  return values;
}();

int hexValue(char c) { return kHexValues[static_cast<unsigned char>(c)]; }

}  // namespace

std::optional<Uuid> Uuid::parse(std::string_view text) {
  // The form libuuid's parser accepts (36 characters, hyphens at 8, 13, 18 and 23, hexadecimal
  // digits in either case elsewhere), read here directly: its parser converts each byte with
  // strtoul, and the exchange reads a UUID for every command in the state.
  if (text.size() != kTextLength) return std::nullopt;
  std::array<std::uint8_t, 16> bytes{};
  std::size_t byte = 0;
  for (std::size_t at = 0; at < kTextLength;) {
    if (at == 8 || at == 13 || at == 18 || at == 23) {
      if (text[at] != '-') return std::nullopt;
      ++at;
      continue;
    }
    const int high = hexValue(text[at]);
    const int low = hexValue(text[at + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes[byte++] = static_cast<std::uint8_t>(high << 4 | low);
    at += 2;
  }
  return Uuid(bytes);
}

Uuid Uuid::random() {
  uuid_t raw{};
  uuid_generate_random(raw);
  std::array<std::uint8_t, 16> bytes{};
  std::copy(std::begin(raw), std::end(raw), bytes.begin());
  return Uuid(bytes);
}

std::string Uuid::string() const {
  uuid_t raw{};
  std::copy(bytes_.begin(), bytes_.end(), std::begin(raw));
  char buffer[kTextLength + 1] = {};
  uuid_unparse_upper(raw, buffer);
  return std::string(buffer, kTextLength);
}

}  // namespace ovra

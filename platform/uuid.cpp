#include "platform/uuid.h"

#include <uuid/uuid.h>

#include <algorithm>
#include <cstring>

namespace ovra {

namespace {
constexpr std::size_t kTextLength = 36;

// The value of a hexadecimal digit, or -1 for any other character.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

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

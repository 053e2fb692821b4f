#include "platform/uuid.h"

#include <uuid/uuid.h>

#include <algorithm>
#include <cstring>

namespace ovra {

namespace {
constexpr std::size_t kTextLength = 36;
}  // namespace

std::optional<Uuid> Uuid::parse(std::string_view text) {
  // uuid_parse reads a C string: a view that is too long, too short or carries a NUL would be
  // cut or overrun, so the length and the absence of NUL are checked first.
  if (text.size() != kTextLength || text.find('\0') != std::string_view::npos) return std::nullopt;
  char buffer[kTextLength + 1] = {};
  std::memcpy(buffer, text.data(), kTextLength);
  uuid_t raw{};
  if (uuid_parse(buffer, raw) != 0) return std::nullopt;
  std::array<std::uint8_t, 16> bytes{};
  std::copy(std::begin(raw), std::end(raw), bytes.begin());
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

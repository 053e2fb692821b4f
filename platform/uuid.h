#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/export.h"

namespace ovra {

// A 128-bit identifier.  Written as 36 upper-case characters (8-4-4-4-12 hexadecimal digits);
// read in either case, in that form only.
class OVRA_EXPORT Uuid {
 public:
  Uuid() = default;
  explicit Uuid(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

  // Empty unless `text` is exactly the 36-character hyphenated form.
  [[nodiscard]] static std::optional<Uuid> parse(std::string_view text);
  // A new random (version 4) identifier.
  [[nodiscard]] static Uuid random();

  [[nodiscard]] std::string string() const;  // upper case
  [[nodiscard]] const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }

  friend bool operator==(const Uuid&, const Uuid&) = default;

 private:
  std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace ovra

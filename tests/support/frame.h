#pragma once

// Header-only so that the fuzz targets and benchmarks, which do not link the test support
// library, build their frames the same way.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace ovra::testing {

// The 4-byte length header of a native-messaging frame, in the machine's byte order as browsers
// write it.  Any length can be spelled, so that a test can announce more or less than it sends.
[[nodiscard]] inline std::string frameHeader(std::uint32_t length) {
  std::string bytes(sizeof length, '\0');
  std::memcpy(bytes.data(), &length, sizeof length);
  return bytes;
}

// A whole frame: the header announcing `length` bytes, then `body` as it is.
[[nodiscard]] inline std::string frame(std::uint32_t length, std::string_view body) {
  return frameHeader(length) + std::string(body);
}

// A whole frame whose header announces exactly `body`.
[[nodiscard]] inline std::string frame(std::string_view body) {
  return frame(static_cast<std::uint32_t>(body.size()), body);
}

}  // namespace ovra::testing

/*
 * Turns a browser profile name and a 64-bit tab number into a fixed-length identifier: the prefix,
 * then 32 lowercase hex digits from the first 16 bytes of SHA-256 over the profile, ':' and the
 * number in decimal. tabID copies that fixed buffer into a string. isExtensionTabID checks only
 * the shape, not that any tab has the identifier.
 */
#include <nettle/sha2.h>

#include <algorithm>
#include <array>
#include <charconv>

#include "bridge/browser_extension_bridge.h"
#include "bridge/internal/tab_identifier.h"

namespace ovra {
namespace {

using bridge::internal::kTabIDLength;

constexpr std::string_view kPrefix = "extension-";
constexpr std::size_t kDigestBytesKept = 16;
static_assert(kTabIDLength == kPrefix.size() + 2 * kDigestBytesKept);

}  // namespace

bridge::internal::TabIDText bridge::internal::tabIDText(std::string_view profile, std::int64_t tabID) {
  // "-9223372036854775808" is the longest decimal of a 64-bit number: 20 characters.
  std::array<char, 24> number{};
  const auto written = std::to_chars(number.data(), number.data() + number.size(), tabID);

  sha256_ctx context;
  sha256_init(&context);
  sha256_update(&context, profile.size(), reinterpret_cast<const std::uint8_t*>(profile.data()));
  // The separator keeps inputs apart: profile "a1" with tab 2 hashes "a1:2", while profile "a"
  // with tab 12 hashes "a:12".
  sha256_update(&context, 1, reinterpret_cast<const std::uint8_t*>(":"));
  sha256_update(&context, static_cast<std::size_t>(written.ptr - number.data()),
                reinterpret_cast<const std::uint8_t*>(number.data()));
  std::array<std::uint8_t, kDigestBytesKept> digest{};
  // Asking nettle for fewer bytes than a full digest gives the leading ones.
  sha256_digest(&context, digest.size(), digest.data());

  constexpr std::string_view hex = "0123456789abcdef";
  TabIDText id{};
  auto* out = std::copy(kPrefix.begin(), kPrefix.end(), id.begin());
  // Each byte becomes two hex digits, high nibble first (0x3f gives "3f"), so 16 bytes fill the 32
  // characters after the prefix.
  for (const std::uint8_t byte : digest) {
    *out++ = hex[byte >> 4];
    *out++ = hex[byte & 0xF];
  }
  return id;
}

std::string BrowserExtensionBridge::tabID(std::string_view profile, std::int64_t tabID) {
  return std::string(bridge::internal::view(bridge::internal::tabIDText(profile, tabID)));
}

bool BrowserExtensionBridge::isExtensionTabID(std::string_view text) {
  if (!text.starts_with(kPrefix) || text.size() != kTabIDLength) return false;
  for (const char c : text.substr(kPrefix.size())) {
    // Uppercase hex is refused because tabIDText only writes lowercase.
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace ovra

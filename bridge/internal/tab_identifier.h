#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ovra::bridge::internal {

inline constexpr std::size_t kTabIDLength = 42;  // "extension-" and 32 hexadecimal digits

// BrowserExtensionBridge::tabID spelled into a fixed buffer instead of a new string: the exchange
// and the inventory form one per tab, by the hundred or the thousand.
using TabIDText = std::array<char, kTabIDLength>;
[[nodiscard]] TabIDText tabIDText(std::string_view profile, std::int64_t tabID);

[[nodiscard]] inline std::string_view view(const TabIDText& text) { return {text.data(), text.size()}; }

}  // namespace ovra::bridge::internal

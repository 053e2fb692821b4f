#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/browser_extension_bridge.h"
#include "bridge/internal/tab_number_set.h"

namespace ovra::bridge::internal {

// Longest address (UTF-8 bytes) a reported tab may carry; longer ones are dropped unparsed.
inline constexpr std::size_t kMaxURLBytes = 2048;
// Titles and routes are cut to this many user-perceived characters.
inline constexpr std::size_t kMaxTitleCharacters = 512;
inline constexpr std::size_t kMaxRouteCharacters = 32;

// The cleaned form of a reported tab, or nothing when it must be dropped (negative or repeated
// id, over-long, unparsable, host-less or non-web address).  Every id that is zero or greater
// is added to `seenIDs`, whether the tab is kept or not.
[[nodiscard]] std::optional<BrowserExtensionBridge::Tab> cleanTab(const BrowserExtensionBridge::Tab& tab,
                                                                  TabNumberSet& seenIDs);

// What may be assumed about a tab its profile no longer reports on: it is there, but nothing
// is known about its sound.
[[nodiscard]] BrowserExtensionBridge::Tab idleForm(BrowserExtensionBridge::Tab tab);

// "scheme://host[:port]path" of an RFC 3986 http or https URL (scheme exactly as written), with
// user, password, query and fragment removed; nothing when the text is no such URL.
[[nodiscard]] std::optional<std::string> cleanURL(std::string_view url);

// When cleanURL(url) is a prefix of `url` that a linear scan can prove, its length; absent
// says nothing.  Spares the common address its parse.
[[nodiscard]] std::optional<std::size_t> cleanPrefixLength(std::string_view url);

// cleanURL by a full RFC 3986 parse, whatever the address.
[[nodiscard]] std::optional<std::string> cleanURLByParsing(std::string_view url);

// The first `maxCharacters` extended grapheme clusters of valid UTF-8 `text`.
[[nodiscard]] std::string cutToCharacters(std::string_view text, std::size_t maxCharacters);

}  // namespace ovra::bridge::internal

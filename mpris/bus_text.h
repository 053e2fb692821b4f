#pragma once

// Text from a web page on its way to the bus, where every desktop panel that lists players
// shows it.  The bus refuses a message whose strings are not UTF-8 or hold a NUL (and a client
// that met one would drop the player), and a panel shows a title on one line.

#include <cstddef>
#include <string>
#include <string_view>

namespace ovra::mpris {

// The longest title shown: the exchange keeps no more characters of a title, so a longer one
// comes from a file no browser wrote.
inline constexpr std::size_t kMaxTitleCharacters = 512;

// `text` as valid UTF-8 of at most `maxCharacters` code points: each byte that does not begin a
// valid sequence becomes U+FFFD, and each control character (C0, DEL, C1) and line or paragraph
// separator a space.  Code points are counted, not characters as a reader sees them, so that a
// base letter followed by a megabyte of combining marks is cut too.
[[nodiscard]] std::string busText(std::string_view text, std::size_t maxCharacters);

}  // namespace ovra::mpris

/*
 * Cleans text for the bus by walking the input one UTF-8 sequence at a time with utf8proc_iterate
 * and writing each code point back out with utf8proc_encode_char. It stops at the end of the input
 * or after maxCharacters code points, and replaces stray bytes and control or separator code
 * points on the way.
 */
#include "mpris/bus_text.h"

#include <utf8proc.h>

namespace ovra::mpris {
namespace {

constexpr utf8proc_int32_t kReplacementCharacter = 0xFFFD;

bool showsAsSpace(utf8proc_int32_t codepoint) {
  // C0 controls (NUL included), DEL and C1 controls, and the separators U+2028 and U+2029.
  return codepoint < 0x20 || (codepoint >= 0x7F && codepoint <= 0x9F) || codepoint == 0x2028 || codepoint == 0x2029;
}

void append(std::string& out, utf8proc_int32_t codepoint) {
  utf8proc_uint8_t bytes[4];
  const utf8proc_ssize_t width = utf8proc_encode_char(codepoint, bytes);
  out.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(width));
}

}  // namespace

std::string busText(std::string_view text, std::size_t maxCharacters) {
  std::string out;
  // Only a hint: a stray byte grows from one byte to three as U+FFFD.
  out.reserve(std::min(text.size(), 4 * maxCharacters));
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  const auto length = static_cast<utf8proc_ssize_t>(text.size());
  utf8proc_ssize_t offset = 0;
  // A stray byte counts toward the limit just as a decoded code point does.
  for (std::size_t characters = 0; offset < length && characters < maxCharacters; ++characters) {
    utf8proc_int32_t codepoint = 0;
    const utf8proc_ssize_t width = utf8proc_iterate(bytes + offset, length - offset, &codepoint);
    if (width <= 0) {
      // One replacement per stray byte, so that what follows is read from the next byte on.
      append(out, kReplacementCharacter);
      ++offset;
      continue;
    }
    append(out, showsAsSpace(codepoint) ? ' ' : codepoint);
    offset += width;
  }
  return out;
}

}  // namespace ovra::mpris

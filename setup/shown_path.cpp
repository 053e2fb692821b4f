/*
 * Quotes a path for messages, writing control bytes and DEL as \xHH escapes.
 */
#include "setup/internal/shown_path.h"

#include <cstdio>

namespace ovra::setup {

std::string shownPath(const std::filesystem::path& path) {
  std::string shown = "\"";
  for (const char c : path.native()) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes from 0x80 up are passed through as they are, so UTF-8 names appear unchanged.
    if (byte >= 0x20 && byte != 0x7f) {
      shown += c;
      continue;
    }
    char escaped[5];
    std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
    shown += escaped;
  }
  return shown + "\"";
}

}  // namespace ovra::setup

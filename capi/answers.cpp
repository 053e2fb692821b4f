/*
 * Helps the C interface: errors come back through an ovra_error** out-parameter, text comes back
 * as malloc'd copies, and incoming C strings are checked to be non-null valid UTF-8. setError
 * falls back to the static outOfMemory object, which ovra_error_message recognises and
 * ovra_error_free skips. requireText turns bad input into a Refusal naming the argument, and
 * inQuotes escapes text before it goes into such messages.
 */
#include "capi/internal/answers.h"

#include <utf8proc.h>

#include <cstdlib>
#include <cstring>

namespace ovra::capi {
namespace {

// Handed out when not even an error can be allocated; never freed.
ovra_error outOfMemory{};

bool isValidUTF8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  utf8proc_ssize_t offset = 0;
  const auto length = static_cast<utf8proc_ssize_t>(text.size());
  while (offset < length) {
    utf8proc_int32_t codePoint = 0;
    const utf8proc_ssize_t width = utf8proc_iterate(bytes + offset, length - offset, &codePoint);
    // A width of zero or less is how utf8proc reports a malformed sequence, so the first bad byte
    // fails the whole text.
    if (width <= 0) return false;
    offset += width;
  }
  return true;
}

}  // namespace

void setError(ovra_error** error, std::string_view message) noexcept {
  if (error == nullptr) return;
  try {
    *error = new ovra_error{std::string(message)};
  } catch (...) {
    *error = &outOfMemory;
  }
}

char* ownedCopy(std::string_view text) {
  // malloc, so that ovra_string_free() is free() whatever the caller's language did with it.
  auto* copy = static_cast<char*>(std::malloc(text.size() + 1));
  // Throwing rather than returning null lets the caller's exception handling report it; the extra
  // byte holds the terminator.
  if (copy == nullptr) throw std::bad_alloc();
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

std::optional<std::string_view> validText(const char* text) noexcept {
  if (text == nullptr) return std::nullopt;
  // The view ends at the first NUL, so nothing past it is checked or returned.
  const std::string_view view(text);
  if (!isValidUTF8(view)) return std::nullopt;
  return view;
}

std::string inQuotes(std::string_view text) {
  static constexpr char kHexDigits[] = "0123456789abcdef";
  std::string shown = "\"";
  for (std::size_t index = 0; index < text.size(); ++index) {
    const char c = text[index];
    const auto byte = static_cast<unsigned char>(c);
    const auto next = index + 1 < text.size() ? static_cast<unsigned char>(text[index + 1]) : 0;
    if (byte == 0xc2 && next >= 0x80 && next <= 0x9f) {
      // A C1 control (U+0080 to U+009F): terminals take U+009B as the start of a sequence.
      shown += "\\u00";
      shown += kHexDigits[next >> 4];
      shown += kHexDigits[next & 0xf];
      ++index;
    } else if (c == '\n') {
      shown += "\\n";
    } else if (c == '\t') {
      shown += "\\t";
    } else if (byte < 0x20 || byte == 0x7f) {
      shown += "\\x";
      shown += kHexDigits[byte >> 4];
      shown += kHexDigits[byte & 0xf];
    } else {
      shown += c;
    }
  }
  shown += '"';
  return shown;
}

std::string_view requireText(const char* text, std::string_view what) {
  if (text == nullptr) throw Refusal(std::string(what) + " is NULL");
  const auto valid = validText(text);
  if (!valid) throw Refusal(std::string(what) + " is not valid UTF-8");
  return *valid;
}

}  // namespace ovra::capi

extern "C" {

const char* ovra_error_message(const ovra_error* error) {
  if (error == nullptr) return "";
  if (error == &ovra::capi::outOfMemory) return "out of memory";
  return error->message.c_str();
}

void ovra_error_free(ovra_error* error) {
  // The shared fallback error is static and must never be deleted.
  if (error != &ovra::capi::outOfMemory) delete error;
}

void ovra_string_free(char* text) { std::free(text); }

}  // extern "C"

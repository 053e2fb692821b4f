/*
 * Tests that busText turns page text into one line of valid UTF-8 with no NUL, that it maps line
 * breaks, tabs, C0 and C1 controls, DEL and the Unicode line and paragraph separators to spaces,
 * that it replaces damaged bytes with U+FFFD, and that it cuts long text to a number of code
 * points. Two local helpers check each result independently of busText: one decodes with utf8proc,
 * the other counts code points.
 */
#include "mpris/bus_text.h"

#include <gtest/gtest.h>
#include <utf8proc.h>

#include <string>

namespace ovra::mpris {
namespace {

using namespace std::string_literals;

// utf8proc_iterate returns a negative width for an ill-formed sequence, so a width of zero or
// less, or a decoded U+0000, makes the text fail.
bool isValidUtf8WithoutNul(const std::string& text) {
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  const auto length = static_cast<utf8proc_ssize_t>(text.size());
  for (utf8proc_ssize_t at = 0; at < length;) {
    utf8proc_int32_t codepoint = 0;
    const auto width = utf8proc_iterate(bytes + at, length - at, &codepoint);
    if (width <= 0 || codepoint == 0) return false;
    at += width;
  }
  return true;
}

// Counts every byte that is not a continuation byte (10xxxxxx), so "\xC3\xA9" counts 1; the count
// is only meaningful for valid UTF-8, which the tests check alongside.
std::size_t codepoints(const std::string& text) {
  std::size_t count = 0;
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

TEST(BusTextTest, ShowsPageTextOnOneLineAsValidUtf8) {
  struct Case {
    std::string text;
    std::string shown;
  };
  // U+FFFD REPLACEMENT CHARACTER, as UTF-8.
  const std::string replacement = "\xEF\xBF\xBD";
  // Every control becomes one space of its own: "\x1b" alone turns to a space, and the two-byte C1
  // "\xC2\x9B" also becomes one space, so "c1 \xC2\x9B csi \x7F" shows as "c1   csi  ".
  const Case cases[] = {
      {"Song \xE2\x80\x94 Artist \xF0\x9F\x8E\xB5", "Song \xE2\x80\x94 Artist \xF0\x9F\x8E\xB5"},
      {"a\nb\tc\rd", "a b c d"},
      {"nul\0inside"s, "nul inside"},
      {"\x1b[31mred", " [31mred"},
      {"c1 \xC2\x9B csi \x7F", "c1   csi  "},
      {"line\xE2\x80\xA8para\xE2\x80\xA9", "line para "},
      // Damaged bytes, each its own replacement: stray, truncated, overlong, a surrogate.
      {"\xFF\xFE", replacement + replacement},
      {"x\xE2\x82", "x" + replacement + replacement},
      {"\xC0\xAF", replacement + replacement},
      {"\xED\xA0\x80!", replacement + replacement + replacement + "!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string shown = busText(c.text, kMaxTitleCharacters);
    EXPECT_EQ(shown, c.shown);
    EXPECT_TRUE(isValidUtf8WithoutNul(shown));
  }
}

TEST(BusTextTest, CutsLongTextByCodePoints) {
  const std::string megabyte(1 << 20, 'a');
  EXPECT_EQ(busText(megabyte, kMaxTitleCharacters), std::string(kMaxTitleCharacters, 'a'));
  // One letter a reader sees as one character, made of a megabyte of combining marks.
  std::string stacked = "e";
  while (stacked.size() < (1 << 20)) stacked += "\xCC\x81";
  // Each U+0301 (CC 81) counts as a code point of its own, so the cut keeps "e" and
  // kMaxTitleCharacters - 1 marks rather than one visible letter.
  const std::string shown = busText(stacked, kMaxTitleCharacters);
  EXPECT_EQ(codepoints(shown), kMaxTitleCharacters);
  EXPECT_TRUE(isValidUtf8WithoutNul(shown));
  // Damaged bytes count like characters.
  EXPECT_EQ(codepoints(busText(std::string(1 << 20, '\xFF'), kMaxTitleCharacters)), kMaxTitleCharacters);
}

}  // namespace
}  // namespace ovra::mpris

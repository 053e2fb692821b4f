// The JSON floor's writer: strings escaped as JSON requires (bytes that are no UTF-8 replaced),
// and the pretty, key-sorted form of host manifests.

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "json/string_members.h"
#include "json/writer.h"

namespace ovra::json {
namespace {

TEST(WriterTest, EscapesStringsAsJSONRequires) {
  const struct {
    std::string text;
    std::string json;
  } cases[] = {
      {"plain", R"("plain")"},
      {"", R"("")"},
      {"a\"b", R"("a\"b")"},
      {"back\\slash", R"("back\\slash")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\0\x01\x1F", 3), R"("\u0000\u0001\u001f")"},
      {"\x7F/", "\"\x7F/\""},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80 \xE2\x80\xA8", "\"caf\xC3\xA9 \xF0\x9F\x98\x80 \xE2\x80\xA8\""},
      // Bytes that are no UTF-8 become U+FFFD, one per maximal ill-formed part, so that the
      // output stays valid JSON.
      {"a\xFF"
       "b",
       "\"a\xEF\xBF\xBD"
       "b\""},
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"x\xE2\x82", "\"x\xEF\xBF\xBD\""},
      {"\xE2\x82"
       "\"",
       "\"\xEF\xBF\xBD\\\"\""},
      {"\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    std::string out;
    appendString(out, c.text);
    EXPECT_EQ(out, c.json);
    std::string spelled(maxStringLength(c.text), '\0');
    spelled.resize(static_cast<std::size_t>(spellString(spelled.data(), c.text) - spelled.data()));
    EXPECT_EQ(spelled, c.json);
  }
}

// The speller walks the text as appendString does: every text of up to two bytes, and three-
// and four-byte texts of bytes at the limits of each lead byte's ranges, as one and behind a plain prefix (which
// moves them off the eight-byte steps).
TEST(WriterTest, SpellingIsAppendingForEveryShortText) {
  const auto same = [](std::string_view text) {
    std::string appended;
    appendString(appended, text);
    std::string spelled(maxStringLength(text), '\0');
    char* const end = spellString(spelled.data(), text);
    ASSERT_LE(static_cast<std::size_t>(end - spelled.data()), maxStringLength(text));
    spelled.resize(static_cast<std::size_t>(end - spelled.data()));
    ASSERT_EQ(spelled, appended);
  };
  const unsigned char edges[] = {0x00, 0x1F, 0x22, 0x5C, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF,
                                 0xC0, 0xC2, 0xDF, 0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
  for (int first = 0; first < 256; ++first) {
    for (int second = -1; second < 256; ++second) {
      std::string text(1, static_cast<char>(first));
      if (second >= 0) text += static_cast<char>(second);
      same(text);
      same("eight by" + text);
      if (first < 0xE0 || std::find(std::begin(edges), std::end(edges), second) == std::end(edges)) continue;
      for (const unsigned char third : edges) {
        for (const unsigned char fourth : edges) {
          std::string longer = text + static_cast<char>(third) + static_cast<char>(fourth);
          same(longer);
          same("plain text, " + longer + " and more");
        }
      }
    }
  }
}

TEST(WriterTest, PrettySortedIndentsTwoSpacesWithKeysInOrder) {
  const std::map<std::string, PrettyValue, std::less<>> manifest = {
      {"type", std::string("stdio")},
      {"allowed_origins", std::vector<std::string>{"chrome-extension://abc/", "x\"y"}},
      {"name", std::string("com.ovra.app")},
      {"empty", std::vector<std::string>{}},
  };
  EXPECT_EQ(writePrettySorted(manifest),
            "{\n"
            "  \"allowed_origins\": [\n"
            "    \"chrome-extension://abc/\",\n"
            "    \"x\\\"y\"\n"
            "  ],\n"
            "  \"empty\": [],\n"
            "  \"name\": \"com.ovra.app\",\n"
            "  \"type\": \"stdio\"\n"
            "}");
  EXPECT_EQ(writePrettySorted({}), "{}");
}

}  // namespace
}  // namespace ovra::json

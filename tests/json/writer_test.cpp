// The JSON floor's writer: strings escaped as JSON requires (bytes that are no UTF-8 replaced),
// and the pretty, key-sorted form of host manifests.

#include <gtest/gtest.h>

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

// The JSON floor's strict reader: its helpers on a parsed document, and its two ways of parsing.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/reader.h"

namespace ovra::json {
namespace {

TEST(ReaderTest, HelpersReadTheMembersOfADocument) {
  const auto root = parseDocument(
      R"({"profile":"7c1d5e2a-3b4f-4a6c-9d8e-0f1a2b3c4d5e","version":1,"tabs":[],"openTabIDs":[4],"closedTabIDs":null})");
  const auto object = readObject(root);
  EXPECT_EQ(readUuid(requiredMember(object, "profile")).string(), "7C1D5E2A-3B4F-4A6C-9D8E-0F1A2B3C4D5E");
  EXPECT_EQ(readInt64(requiredMember(object, "version")), 1);
  EXPECT_EQ(readArray(requiredMember(object, "tabs")).size(), 0u);
  EXPECT_EQ(readOptionalInt64List(object, "openTabIDs"), std::vector<std::int64_t>{4});
  EXPECT_FALSE(readOptionalInt64List(object, "closedTabIDs"));
  EXPECT_FALSE(optionalMember(object, "missing"));
  EXPECT_THROW((void)requiredMember(object, "missing"), DecodingError);
  EXPECT_THROW((void)parseDocument("{} {}"), DecodingError);
}

// The non-throwing parse refuses exactly what the throwing one refuses.
TEST(ReaderTest, TheNonThrowingParseAgreesWithTheThrowingOne) {
  const std::string deep = std::string(kMaxDepth + 1, '[') + std::string(kMaxDepth + 1, ']');
  const std::vector<std::string> texts = {
      "{}", "[1,2]", "\"text\"",         "{} {}", "{",
      "",   "nul",   "{\"a\":\"\xff\"}", deep,    R"({"date":1,"mixes":{},"commands":{}})"};
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    bool thrown = false;
    try {
      (void)parseDocument(text);
    } catch (const DecodingError&) {
      thrown = true;
    }
    EXPECT_EQ(tryParseDocument(text).has_value(), !thrown);
  }
}

}  // namespace
}  // namespace ovra::json

// The JSON floor's strict reader: its helpers on a parsed document, and its two ways of parsing.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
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
    // Read in place with the padding to spare, and copied when the buffer ends too soon.
    std::string padded = text;
    padded.reserve(text.size() + simdjson::SIMDJSON_PADDING);
    EXPECT_EQ(tryParseDocument(padded, padded.capacity()).has_value(), !thrown);
    const auto exact = std::make_unique<char[]>(text.size() + 1);
    std::copy(text.begin(), text.end(), exact.get());
    EXPECT_EQ(tryParseDocument(std::string_view(exact.get(), text.size()), text.size() + 1).has_value(), !thrown);
  }
}

// A document read in place is the same document as one the parser copied.
TEST(ReaderTest, AnInPlaceParseReadsWhatACopyingOneReads) {
  std::string text = R"({"date":12.5,"mixes":{"a":{"gain":0.25}},"name":"caf\u00e9"})";
  text.reserve(text.size() + simdjson::SIMDJSON_PADDING);
  const auto inPlace = tryParseDocument(text, text.capacity());
  ASSERT_TRUE(inPlace);
  const auto object = readObject(*inPlace);
  EXPECT_EQ(readDate(requiredMember(object, "date")), 12.5);
  EXPECT_EQ(readString(requiredMember(object, "name")), "caf\xc3\xa9");
  const auto mix = readObject(requiredMember(readObject(requiredMember(object, "mixes")), "a"));
  EXPECT_EQ(readFloat(requiredMember(mix, "gain")), 0.25f);
}

}  // namespace
}  // namespace ovra::json

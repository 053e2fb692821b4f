#include "platform/safari_standin/extension_request_line.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace ovra::platform {
namespace {

// The first test writes this UUID's "$uuid" tag in lower case and still expects it to equal this
// upper-case parse, so the tag yields a UUID value, not text.
const Uuid kProfile = *Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");

// std::get throws when the element is a plain Object rather than an item, and at() throws past the
// end, so a wrongly shaped parse fails the test instead of passing by accident.
const ExtensionItem& item(const ExtensionContext& context, std::size_t index) {
  return std::get<ExtensionItem>(context.inputItems().at(index));
}

TEST(ExtensionRequestLine, ReadsItemsAndOtherElements) {
  auto context = parseRequestLine(
      R"({"items":[{"userInfo":{"message":{"version":1,"tabs":[]},"profile":{"$uuid":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f"}}},)"
      R"({},"not an item",[1],null]})");
  ASSERT_TRUE(context.has_value());
  ASSERT_EQ(context->inputItems().size(), 5U);
  const auto& first = item(*context, 0);
  ASSERT_TRUE(first.userInfo.has_value());
  EXPECT_EQ(*first.userInfo->find("message"), Object(Dictionary{{"version", 1}, {"tabs", Array{}}}));
  EXPECT_EQ(*first.userInfo->find("profile"), Object(kProfile));
  // An empty object still counts as an item, just without userInfo; only non-objects stay plain
  // Objects.
  EXPECT_FALSE(item(*context, 1).userInfo.has_value());
  EXPECT_EQ(std::get<Object>(context->inputItems()[2]), Object("not an item"));
  EXPECT_EQ(std::get<Object>(context->inputItems()[3]), Object(Array{1}));
  EXPECT_EQ(std::get<Object>(context->inputItems()[4]), Object(Null{}));

  // An empty items array is a valid line that gives a context with no input items, not a failure.
  auto empty = parseRequestLine(R"({"items":[]})");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->inputItems().empty());
}

TEST(ExtensionRequestLine, SpellsValuesThatJSONCannot) {
  auto context = parseRequestLine(
      R"({"items":[{"userInfo":{"m":[{"$date":12.5},{"$date":3},{"$data":"AAH/"},{"$number":"nan"},{"$number":"inf"},)"
      R"({"$number":"-inf"},{"$string":"/w=="},{"$entries":[[1,"one"],["$x",{"$uuid":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"}]]},)"
      R"({"$a":1,"b":2}]}}]})");
  ASSERT_TRUE(context.has_value());
  const auto& values = *item(*context, 0).userInfo->find("m")->as<Array>();
  ASSERT_EQ(values.size(), 9U);
  EXPECT_EQ(values[0], Object(DateObject{12.5}));
  EXPECT_EQ(values[1], Object(DateObject{3}));
  EXPECT_EQ(values[2], Object(DataObject{std::string("\x00\x01\xFF", 3)}));
  // NaN never equals itself, so this case is checked with isnan instead of comparing Objects.
  EXPECT_TRUE(std::isnan(*values[3].as<double>()));
  EXPECT_EQ(values[4], Object(std::numeric_limits<double>::infinity()));
  EXPECT_EQ(values[5], Object(-std::numeric_limits<double>::infinity()));
  EXPECT_EQ(values[6], Object(std::string("\xFF")));
  // "$entries" lists key-value pairs. This lets a dictionary hold a non-string key (the integer 1)
  // and a "$"-prefixed key whose value is itself a tag, without the whole object being read as a
  // tag.
  Dictionary entries;
  entries.set(1, "one");
  entries.set("$x", kProfile);
  EXPECT_EQ(values[7], Object(entries));
  // Only a one-key object is a tag.
  EXPECT_EQ(values[8], Object(Dictionary{{"$a", 1}, {"b", 2}}));
}

// The whole line is refused for any of these: a wrong top-level shape, an extra key beside "items"
// or "userInfo", a userInfo that is not a dictionary or is itself a tag, a tag with a bad payload
// or unknown name, or a raw byte that is not well-formed UTF-8.
TEST(ExtensionRequestLine, RefusesLinesOfAnotherForm) {
  const std::vector<std::string> lines = {
      "",
      "not json",
      "[]",
      R"({"items":{}})",
      R"({"items":[],"more":1})",
      R"({"item":[]})",
      R"({"items":[{"userInfo":"text"}]})",
      R"({"items":[{"userInfo":{"$uuid":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"}}]})",
      R"({"items":[{"userInfo":{},"extra":1}]})",
      R"({"items":[{"userInfo":{"profile":{"$uuid":"not-a-uuid"}}}]})",
      R"({"items":[{"userInfo":{"message":{"$number":"huge"}}}]})",
      R"({"items":[{"userInfo":{"message":{"$date":"today"}}}]})",
      R"({"items":[{"userInfo":{"message":{"$data":"***"}}}]})",
      R"({"items":[{"userInfo":{"message":{"$entries":[[1]]}}}]})",
      R"({"items":[{"userInfo":{"message":{"$unknown":1}}}]})",
      R"({"items":["\u00ff)"
      "\xFF"
      R"("]})",
  };
  for (const auto& line : lines) EXPECT_FALSE(parseRequestLine(line).has_value()) << line;
}

// Only the first returned item matters; the second item in the answered case is ignored. Never
// completing and completing with no items both give kNoReplyItemReply. The UUID in the last case
// cannot be written as JSON, so the reply is kUnwritableReplyReply rather than a partial line.
TEST(ExtensionRequestLine, ReplyIsTheFirstItemsUserInfo) {
  ExtensionContext notCompleted;
  EXPECT_EQ(replyLine(notCompleted), kNoReplyItemReply);

  ExtensionContext withoutItems;
  withoutItems.completeRequestReturningItems({});
  EXPECT_EQ(replyLine(withoutItems), kNoReplyItemReply);

  ExtensionContext withoutUserInfo;
  withoutUserInfo.completeRequestReturningItems({ExtensionItem{}});
  EXPECT_EQ(replyLine(withoutUserInfo), "null");

  ExtensionContext answered;
  answered.completeRequestReturningItems(
      {ExtensionItem{Dictionary{{"message", Dictionary{{"active", false}}}}}, ExtensionItem{}});
  EXPECT_EQ(replyLine(answered), R"({"message":{"active":false}})");

  ExtensionContext unwritable;
  unwritable.completeRequestReturningItems({ExtensionItem{Dictionary{{"message", kProfile}}}});
  EXPECT_EQ(replyLine(unwritable), kUnwritableReplyReply);
}

}  // namespace
}  // namespace ovra::platform

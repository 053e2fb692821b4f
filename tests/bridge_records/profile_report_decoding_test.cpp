// The one-pass decoder of the host's frame bodies, where it differs from the tree decoders: the
// limits past which it keeps nothing, reading a body in place, and checking what it skips.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "bridge/json_coding.h"

namespace ovra::bridge {
namespace {

Bridge::Report decodeRequest(std::string_view body, std::size_t allocated) {
  return decodeProfileReportInOnePass(body, allocated).report;
}
Bridge::Report decodeRequest(std::string_view body) { return decodeRequest(body, body.size()); }

const std::string kHead = R"({"profile":"5d1b7a0e-3c2f-4e6b-9a8d-1f2e3d4c5b6a","version":1,)";

std::string idList(std::size_t count) {
  std::string text = "[";
  for (std::size_t id = 0; id < count; ++id) text += (id > 0 ? "," : "") + std::to_string(id);
  return text + "]";
}

TEST(OnePassDecodingTest, ListsAndTabsPastTheExchangeLimitsKeepOneMoreEntry) {
  const struct {
    std::size_t ids;
    std::size_t expected;
  } cases[] = {{Bridge::maxTabIDList, Bridge::maxTabIDList},
               {Bridge::maxTabIDList + 1, Bridge::maxTabIDList + 1},
               {Bridge::maxTabIDList + 500, Bridge::maxTabIDList + 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ids);
    const auto request = decodeRequest(kHead + R"("tabs":[],"openTabIDs":)" + idList(c.ids) + R"(,"closedTabIDs":)" +
                                       idList(c.ids) + "}");
    ASSERT_TRUE(request.openTabIDs && request.closedTabIDs);
    EXPECT_EQ(request.openTabIDs->size(), c.expected);
    EXPECT_EQ(request.closedTabIDs->size(), c.expected);
    EXPECT_EQ(request.closedTabIDs->back(), static_cast<std::int64_t>(c.expected - 1));
  }

  std::string tabs = kHead + R"("tabs":[)";
  for (std::size_t id = 0; id < Bridge::maxReportedTabs + 20; ++id) {
    tabs += (id > 0 ? "," : "") + (R"({"id":)" + std::to_string(id) + R"(,"playing":false,"url":"u","title":"t"})");
  }
  EXPECT_EQ(decodeRequest(tabs + "]}").tabs.size(), Bridge::maxReportedTabs + 1);
  // What is not kept is still checked.
  EXPECT_THROW((void)decodeRequest(tabs + R"(,{"id":1}]})"), json::DecodingError);
  EXPECT_THROW((void)decodeRequest(kHead + R"("tabs":[],"openTabIDs":)" +
                                   idList(Bridge::maxTabIDList + 9).replace(1, 1, "0.5") + "}"),
               json::DecodingError);
}

TEST(OnePassDecodingTest, ABodyIsReadInPlaceOnlyWhenItsBufferLeavesRoomPastIt) {
  std::string buffer = kHead + R"("tabs":[{"id":7,"playing":true,"url":"https://a/","title":"t"}]})";
  const std::size_t length = buffer.size();
  // Bytes past the body that would break the text if they were read as part of it.
  buffer += std::string(kOnePassPadding, '}');
  for (const std::size_t allocated : {length, buffer.size()}) {
    SCOPED_TRACE(allocated);
    const auto request = decodeRequest(std::string_view(buffer).substr(0, length), allocated);
    ASSERT_EQ(request.tabs.size(), 1u);
    EXPECT_EQ(request.tabs[0].id, 7);
  }
}

TEST(OnePassDecodingTest, TheWholeTextIsCheckedEvenWhereNothingIsRead) {
  const std::string cases[] = {
      kHead + R"("tabs":[]} x)",
      kHead + R"("tabs":[]}})",
      kHead + R"("tabs":[],"x":[1,]})",
      kHead + R"("tabs":[],"x":{"a":tru}})",
      kHead + R"("tabs":[],"x":"\q"})",
      kHead + R"("tabs":[],"x":1e400})",
      kHead + R"("tabs":[],"x":)" + std::string(128, '[') + std::string(128, ']') + "}",
      kHead + R"("tabs":[{"id":1,"playing":true,"url":"u","title":"t","x":nul}]})",
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text.substr(kHead.size()));
    EXPECT_THROW((void)decodeRequest(text), json::DecodingError);
  }
  // The deepest nesting still accepted, and the first of duplicate names.
  const auto request =
      decodeRequest(kHead + R"("tabs":[],"version":"x","x":)" + std::string(127, '[') + std::string(127, ']') + "}");
  EXPECT_EQ(request.version, 1);
}

// Numbers of more than 19 digits take the parser's slow path; through it, a fraction once read as
// the id 0 where the tree refuses it, and an exponent of that many digits was refused where the
// tree reads it.
TEST(OnePassDecodingTest, IdsOfManyDigitsReadAsTheTreeReadsThem) {
  const char* cases[] = {
      "333333333.33333333333333333",
      "49223372036854775807.0",
      "999999999999999999999999999993333.333333333333",
      "18477777777.77000000328700332469171733333333333",
      "1000000000000000000000.000000000000000000000e-10",
      "12345678901234567890",
      "-12345678901234567890",
      "100000000000000000000000000000000000000",
      "5331e-9223372036854775807980",
      "1e0000000000000000000000001",
      "7.0e00000000000000000000000",
      "1234567890123456789000e-00000000000000000000005",
      "5e99999999999999999999999",
  };
  for (const std::string number : cases) {
    SCOPED_TRACE(number);
    const std::string body = kHead + R"("tabs":[],"openTabIDs":[)" + number + "]}";
    std::optional<std::vector<std::int64_t>> tree;
    try {
      tree = decodeProfileReport(body).report.openTabIDs;
    } catch (const json::DecodingError&) {
    }
    if (tree) {
      EXPECT_EQ(decodeRequest(body).openTabIDs, tree);
    } else {
      EXPECT_THROW((void)decodeRequest(body), json::DecodingError);
    }
  }
}

}  // namespace
}  // namespace ovra::bridge

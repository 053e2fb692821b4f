#include <gtest/gtest.h>

#include <cfloat>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "bridge/json_coding.h"
#include "json/reader.h"
#include "tests/support/record_printers.h"

namespace ovra::bridge {
namespace {

using json::kMaxDepth;

using Tab = Bridge::Tab;

constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();

// A Tab object with `members` spliced in after the required ones.
std::string tabWith(const std::string& members) {
  return R"({"id":7,"playing":true,"url":"https://a.example/","title":"T")" + members + "}";
}

TEST(TabDecoding, AcceptsTheTabForm) {
  const struct {
    std::string json;
    Tab expected;
  } cases[] = {
      {tabWith(""), {7, true, "https://a.example/", "T", {}, {}}},
      {tabWith(R"(,"spatialized":false,"route":"speakers")"), {7, true, "https://a.example/", "T", false, "speakers"}},
      {tabWith(R"(,"spatialized":null,"route":null)"), {7, true, "https://a.example/", "T", {}, {}}},
      {tabWith(R"(,"extra":{"nested":[1,2,{"x":null}]},"muted":1)"), {7, true, "https://a.example/", "T", {}, {}}},
      // Member order is free, whitespace is allowed, escapes are decoded.
      {" { \"title\" : \"a\\\"b\\u00e9\\ud83d\\ude00\\n\" , \"url\":\"\" , \"playing\":false, \"id\":-3 } ",
       {-3, false, "", "a\"b\xC3\xA9\xF0\x9F\x98\x80\n", {}, {}}},
      // Integral numbers in any notation.
      {R"({"id":7.0,"playing":true,"url":"u","title":"t"})", {7, true, "u", "t", {}, {}}},
      {R"({"id":1e3,"playing":true,"url":"u","title":"t"})", {1000, true, "u", "t", {}, {}}},
      {R"({"id":-0,"playing":true,"url":"u","title":"t"})", {0, true, "u", "t", {}, {}}},
      {R"({"id":9223372036854775807,"playing":true,"url":"u","title":"t"})", {kInt64Max, true, "u", "t", {}, {}}},
      {R"({"id":-9223372036854775808,"playing":true,"url":"u","title":"t"})", {kInt64Min, true, "u", "t", {}, {}}},
      {R"({"id":-9.223372036854775808e18,"playing":true,"url":"u","title":"t"})", {kInt64Min, true, "u", "t", {}, {}}},
      // With a repeated name the first member counts.
      {R"({"id":1,"id":2,"playing":true,"playing":"no","url":"u","title":"t"})", {1, true, "u", "t", {}, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    try {
      EXPECT_EQ(decodeTab(c.json), c.expected);
    } catch (const DecodingError& error) {
      ADD_FAILURE() << "threw " << error.what();
    }
  }
}

TEST(TabDecoding, RejectsWhatIsNotTheTabForm) {
  const std::string cases[] = {
      tabWith("").substr(1),    // not an object
      "[" + tabWith("") + "]",  // an array
      "",                       // empty text
      "   ",                    // whitespace only
      "null",
      R"({"playing":true,"url":"u","title":"t"})",            // no id
      R"({"id":7,"url":"u","title":"t"})",                    // no playing
      R"({"id":7,"playing":true,"title":"t"})",               // no url
      R"({"id":7,"playing":true,"url":"u"})",                 // no title
      R"({"id":null,"playing":true,"url":"u","title":"t"})",  // null for a required member
      R"({"id":7.5,"playing":true,"url":"u","title":"t"})",
      R"({"id":"7","playing":true,"url":"u","title":"t"})",
      R"({"id":9223372036854775808,"playing":true,"url":"u","title":"t"})",
      R"({"id":9.3e18,"playing":true,"url":"u","title":"t"})",
      R"({"id":-9.3e18,"playing":true,"url":"u","title":"t"})",
      R"({"id":1e300,"playing":true,"url":"u","title":"t"})",
      R"({"id":7,"playing":1,"url":"u","title":"t"})",
      R"({"id":7,"playing":"true","url":"u","title":"t"})",
      R"({"id":7,"playing":true,"url":5,"title":"t"})",
      R"({"id":7,"playing":true,"url":"u","title":["t"]})",
      tabWith(R"(,"spatialized":0)"),
      tabWith(R"(,"route":7)"),
      // Malformed text, wherever it is.
      tabWith(","),
      tabWith("") + "x",
      tabWith("") + tabWith(""),
      tabWith(R"(,"extra":[1,])"),
      tabWith(R"(,"extra":01)"),
      tabWith(R"(,"extra":NaN)"),
      tabWith(R"(,"extra":'single')"),
      tabWith(R"(,"extra":1e400)"),
      tabWith(R"(,"extra":"tab	inside")"),  // raw control character in a string
      tabWith(R"(,"extra":"\x")"),
      // Invalid UTF-8 and unpaired surrogates, also inside ignored members.
      tabWith(",\"extra\":\"\xFF\""),
      tabWith(",\"extra\":\"\xC0\xAF\""),      // overlong "/"
      tabWith(",\"extra\":\"\xED\xA0\x80\""),  // encoded surrogate
      tabWith(",\"extra\":\"\xE2\x82\""),      // truncated sequence
      R"({"id":7,"playing":true,"url":"u","title":"\ud800"})",
      R"({"id":7,"playing":true,"url":"u","title":"\udc00"})",
      R"({"id":7,"playing":true,"url":"u","title":"\ud800x"})",
      tabWith(R"(,"extra":"\ud800\u0041")"),
      tabWith(R"(,"extra":"\ude00\ud83d")"),
  };
  for (const auto& json : cases) {
    SCOPED_TRACE(json);
    EXPECT_THROW((void)decodeTab(json), DecodingError);
  }
}

TEST(ReportDecoding, OptionalMembersAreAbsentWhenMissingOrNull) {
  EXPECT_EQ(decodeReport(R"({"version":1,"tabs":[]})"), (Bridge::Report{.version = 1}));
  EXPECT_EQ(decodeReport(R"({"date":null,"version":2,"tabs":[],"openTabIDs":null,"closedTabIDs":null})"),
            (Bridge::Report{.version = 2}));
}

TEST(ReportDecoding, ReadsEveryMember) {
  const Bridge::Report report =
      decodeReport(R"({"date":725760000.5,"version":1,"openTabIDs":[1,-2,3.0],"closedTabIDs":[],)"
                   R"("tabs":[{"id":1,"playing":true,"url":"u1","title":"t1"},)"
                   R"({"id":2,"playing":false,"url":"u2","title":"t2","spatialized":true,"route":"r"}]})");
  EXPECT_EQ(report, (Bridge::Report{.date = 725760000.5,
                                    .version = 1,
                                    .tabs = {{1, true, "u1", "t1", {}, {}}, {2, false, "u2", "t2", true, "r"}},
                                    .openTabIDs = std::vector<std::int64_t>{1, -2, 3},
                                    .closedTabIDs = std::vector<std::int64_t>{}}));
}

TEST(ReportDecoding, OneBadPartFailsTheWholeReport) {
  const std::string good = R"({"id":1,"playing":true,"url":"u","title":"t"})";
  const std::string bad = R"({"id":2,"playing":1,"url":"u","title":"t"})";
  const std::string cases[] = {
      R"({"version":1,"tabs":[)" + good + "," + bad + "]}",
      R"({"version":1,"tabs":[)" + good + ",null]}",
      R"({"version":1,"tabs":{}})",
      R"({"version":1})",
      R"({"tabs":[]})",
      R"({"version":1.5,"tabs":[]})",
      R"({"version":1,"tabs":[],"date":"2024-01-01"})",
      R"({"version":1,"tabs":[],"openTabIDs":[1,2.5]})",
      R"({"version":1,"tabs":[],"openTabIDs":[1,null]})",
      R"({"version":1,"tabs":[],"closedTabIDs":{}})",
      R"({"version":1,"tabs":[],"closedTabIDs":7})",
  };
  for (const auto& json : cases) {
    SCOPED_TRACE(json);
    EXPECT_THROW((void)decodeReport(json), DecodingError);
    EXPECT_FALSE(tryDecodeReport(json));
  }
}

TEST(ReportDecoding, DatesAreAnyNumber) {
  const struct {
    std::string text;
    double expected;
  } cases[] = {
      {"725760000", 725760000.0}, {"725760000.5", 725760000.5}, {"-31622400", -31622400.0},
      {"-0.25", -0.25},           {"7.2576e8", 725760000.0},    {"18446744073709551615", 18446744073709551615.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto report = decodeReport(R"({"version":1,"tabs":[],"date":)" + c.text + "}");
    ASSERT_TRUE(report.date);
    EXPECT_EQ(*report.date, c.expected);
  }
}

TEST(MixDecoding, FloatsAreNumbersThatRoundToAFiniteFloat) {
  const struct {
    std::string text;
    float expected;
  } cases[] = {
      {"0.1", 0.1f},
      {"1", 1.0f},
      {"-2", -2.0f},
      {"16777217", 16777216.0f},
      {"3.4028235e38", FLT_MAX},  // the shortest text of FLT_MAX, a little above it as a double
      {"-3.4028235e38", -FLT_MAX},
      {"3.4028235677973362e38", FLT_MAX},  // the double just below halfway to 2^128
      {"1e-50", 0.0f},
      {"1e-45", std::numeric_limits<float>::denorm_min()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto mix = decodeMix(R"({"gain":)" + c.text + R"(,"spatial":true,"x":0,"y":0,"z":0})");
    EXPECT_EQ(mix.gain, c.expected);
  }
  const std::string failing[] = {
      "3.5e38", "-3.5e38", "3.4028235677973366e38" /* halfway: rounds to infinity */, "1e39", "1e300", "\"1\"", "true"};
  for (const auto& text : failing) {
    SCOPED_TRACE(text);
    EXPECT_THROW((void)decodeMix(R"({"gain":1,"spatial":true,"x":0,"y":)" + text + R"(,"z":0})"), DecodingError);
  }
}

TEST(MixDecoding, RequiredAndOptionalMembers) {
  const auto mix = decodeMix(R"({"gain":0.5,"spatial":true,"x":-1,"y":2,"z":3.25,"earlyReflections":0})");
  EXPECT_EQ(mix.gain, 0.5f);
  EXPECT_TRUE(mix.spatial);
  EXPECT_EQ(mix.x, -1.0f);
  EXPECT_EQ(mix.y, 2.0f);
  EXPECT_EQ(mix.z, 3.25f);
  EXPECT_EQ(mix.earlyReflections, 0.0f);
  EXPECT_FALSE(decodeMix(R"({"gain":1,"spatial":false,"x":0,"y":0,"z":0,"earlyReflections":null})").earlyReflections);

  const std::string failing[] = {
      R"({"spatial":false,"x":0,"y":0,"z":0})",
      R"({"gain":1,"x":0,"y":0,"z":0})",
      R"({"gain":1,"spatial":false,"y":0,"z":0})",
      R"({"gain":1,"spatial":false,"x":0,"z":0})",
      R"({"gain":1,"spatial":false,"x":0,"y":0})",
      R"({"gain":1,"spatial":0,"x":0,"y":0,"z":0})",
      R"({"gain":1,"spatial":false,"x":0,"y":0,"z":0,"earlyReflections":"0"})",
      R"({"gain":1,"spatial":false,"x":0,"y":0,"z":0,"earlyReflections":1e39})",
  };
  for (const auto& json : failing) {
    SCOPED_TRACE(json);
    EXPECT_THROW((void)decodeMix(json), DecodingError);
  }
}

TEST(CommandDecoding, ReadsUUIDsInEitherCase) {
  const auto lower = decodeCommand(R"({"id":"7c1d5e2a-3b4f-4a6c-9d8e-0f1a2b3c4d5e","date":725760000.5,"play":true})");
  const auto upper = decodeCommand(R"({"id":"7C1D5E2A-3B4F-4A6C-9D8E-0F1A2B3C4D5E","date":-1,"play":false})");
  const Uuid id = *Uuid::parse("7C1D5E2A-3B4F-4A6C-9D8E-0F1A2B3C4D5E");
  EXPECT_EQ(lower.id.string(), "7C1D5E2A-3B4F-4A6C-9D8E-0F1A2B3C4D5E");
  EXPECT_EQ(lower, (Bridge::Command{id, 725760000.5, true}));
  EXPECT_EQ(upper, (Bridge::Command{id, -1, false}));

  const std::string failing[] = {
      R"({"id":"7C1D5E2A3B4F4A6C9D8E0F1A2B3C4D5E","date":0,"play":true})",
      R"({"id":"{7C1D5E2A-3B4F-4A6C-9D8E-0F1A2B3C4D5E}","date":0,"play":true})",
      R"({"id":"7C1D5E2A-3B4F-4A6C-9D8E-0F1A2B3C4D5","date":0,"play":true})",
      R"({"id":"7C1D5E2A-3B4F-4A6C-9D8E-0F1A2B3C4D5EE","date":0,"play":true})",
      R"({"id":"7C1D5E2A-3B4F-4A6C-9D8E-0F1A2B3C4D5G","date":0,"play":true})",
      R"({"id":"7C1D5E2A-3B4F-4A6C-9D8E-0F1A2B3C4D5\u0000","date":0,"play":true})",
      R"({"id":7,"date":0,"play":true})",
      R"({"date":0,"play":true})",
      R"({"id":"7C1D5E2A-3B4F-4A6C-9D8E-0F1A2B3C4D5E","play":true})",
      R"({"id":"7C1D5E2A-3B4F-4A6C-9D8E-0F1A2B3C4D5E","date":null,"play":true})",
      R"({"id":"7C1D5E2A-3B4F-4A6C-9D8E-0F1A2B3C4D5E","date":0})",
      R"({"id":"7C1D5E2A-3B4F-4A6C-9D8E-0F1A2B3C4D5E","date":0,"play":"true"})",
  };
  for (const auto& json : failing) {
    SCOPED_TRACE(json);
    EXPECT_THROW((void)decodeCommand(json), DecodingError);
  }
}

constexpr const char* kCommand = R"({"id":"7C1D5E2A-3B4F-4A6C-9D8E-0F1A2B3C4D5E","date":725760000,"play":true})";
constexpr const char* kMix = R"({"gain":0.5,"spatial":true,"x":1,"y":2,"z":3})";

TEST(StateDecoding, ReadsMapsOfMixesAndCommands) {
  const auto empty = decodeState(R"({"date":725760000,"mixes":{},"commands":{}})");
  EXPECT_EQ(empty.date, 725760000.0);
  EXPECT_TRUE(empty.mixes.empty());
  EXPECT_TRUE(empty.commands.empty());

  const auto state = decodeState(std::string(R"({"date":1.5,"mixes":{"extension-a":)") + kMix +
                                 R"(,"extension-b":{"gain":1,"spatial":false,"x":0,"y":0,"z":0}},)" +
                                 R"("commands":{"extension-a":)" + kCommand + "}}");
  ASSERT_EQ(state.mixes.size(), 2U);
  EXPECT_EQ(state.mixes.at("extension-a"), (Bridge::Mix{0.5f, true, 1, 2, 3, {}}));
  EXPECT_EQ(state.mixes.at("extension-b"), (Bridge::Mix{1, false, 0, 0, 0, {}}));
  EXPECT_EQ(
      state.commands,
      (Bridge::CommandMap{{"extension-a", {*Uuid::parse("7C1D5E2A-3B4F-4A6C-9D8E-0F1A2B3C4D5E"), 725760000, true}}}));
}

TEST(StateDecoding, FirstOfRepeatedKeysCounts) {
  const auto state = decodeState(R"({"date":1,"date":"x","mixes":{"k":{"gain":1,"spatial":true,"x":0,"y":0,"z":0},)"
                                 R"("k":{"gain":2,"spatial":true,"x":0,"y":0,"z":0}},"commands":{},"mixes":[]})");
  EXPECT_EQ(state.date, 1.0);
  ASSERT_EQ(state.mixes.size(), 1U);
  EXPECT_EQ(state.mixes.at("k").gain, 1.0f);
}

TEST(StateDecoding, RejectsIncompleteOrBadStates) {
  const std::string cases[] = {
      R"({"date":1,"mixes":{}})",
      R"({"date":1,"commands":{}})",
      R"({"mixes":{},"commands":{}})",
      R"({"date":1,"mixes":[],"commands":{}})",
      R"({"date":1,"mixes":{},"commands":null})",
      R"({"date":1,"mixes":{"k":null},"commands":{}})",
      R"({"date":1,"mixes":{"k":{"gain":1,"spatial":true,"x":0,"y":0}},"commands":{}})",
      std::string(R"({"date":1,"mixes":{"k":)") + kMix + R"(},"commands":{"k":{"id":"x","date":0,"play":true}}})",
  };
  for (const auto& json : cases) {
    SCOPED_TRACE(json);
    EXPECT_THROW((void)decodeState(json), DecodingError);
    EXPECT_FALSE(tryDecodeState(json));
  }
  EXPECT_TRUE(tryDecodeState(R"({"date":1,"mixes":{},"commands":{}})"));
}

TEST(Decoding, DeepNestingFailsCleanly) {
  constexpr std::size_t depth = 100000;
  const std::string deep = std::string(depth, '[') + std::string(depth, ']');
  EXPECT_THROW((void)decodeTab(tabWith(R"(,"extra":)" + deep)), DecodingError);
  EXPECT_THROW((void)decodeState(deep), DecodingError);
  const std::string deepObjects = [] {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += R"({"a":)";
    text += "0";
    text += std::string(depth, '}');
    return text;
  }();
  EXPECT_FALSE(tryDecodeReport(deepObjects));

  // Nesting up to the bound is fine, even inside an ignored member; the Tab object is one level.
  const std::size_t arrays = kMaxDepth - 1;
  EXPECT_NO_THROW((void)decodeTab(tabWith(R"(,"extra":)" + std::string(arrays, '[') + std::string(arrays, ']'))));
  EXPECT_THROW((void)decodeTab(tabWith(R"(,"extra":)" + std::string(arrays + 1, '[') + std::string(arrays + 1, ']'))),
               DecodingError);
}

TEST(Decoding, ReadersKeepWorkingAfterFailuresAndOnManyThreads) {
  // The parser is per thread and reused: a failure must leave it usable, and threads must not
  // see each other's documents.
  EXPECT_THROW((void)decodeTab("{"), DecodingError);
  EXPECT_EQ(decodeTab(tabWith("")).id, 7);
  // A document big enough that its buffers are dropped at the next small one.
  const std::string longTitle(3 << 20, 'x');
  EXPECT_EQ(decodeTab(R"({"id":1,"playing":true,"url":"u","title":")" + longTitle + "\"}").title, longTitle);
  EXPECT_EQ(decodeTab(tabWith("")).id, 7);

  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (std::size_t t = 0; t < failures.size(); ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < 200; ++i) {
        const auto id = static_cast<std::int64_t>(t) * 1000 + i;
        const auto tab = decodeTab(R"({"id":)" + std::to_string(id) + R"(,"playing":true,"url":"u","title":"t"})");
        if (tab.id != id) ++failures[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

// The non-throwing decoders still tell a damaged text from a good one.
TEST(Decoding, TheNonThrowingDecodersAgreeWithTheThrowingOnes) {
  EXPECT_EQ(tryDecodeState(R"({"date":1,"mixes":{},"commands":{}})").value().date, 1);
  EXPECT_FALSE(tryDecodeState(R"({"date":1,"mixes":{}})"));  // JSON, but not a state
  EXPECT_FALSE(tryDecodeState("{\"date\":1,"));              // not JSON
  EXPECT_TRUE(tryDecodeReport(R"({"version":1,"tabs":[]})"));
  EXPECT_FALSE(tryDecodeReport(R"({"version":1,"tabs":[)"));
}

}  // namespace
}  // namespace ovra::bridge

/*
 * Checks the bridge's JSON encoder and decoders against exact texts: which members each record
 * writes and in what order, how doubles, 64-bit integers and floats are spelled, how strings and
 * map keys are escaped, and that non-finite numbers make encode throw EncodingError. Most tests
 * then decode what they encoded and compare bit patterns or whole records, so a change in either
 * direction fails here. memberNames checks member order where a literal text would also pin down
 * number spelling, and kUuid supplies a fixed command id whose upper-case form is asserted.
 */
#include <gtest/gtest.h>

#include <simdjson.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "bridge/json_coding.h"
#include "tests/support/record_printers.h"

namespace ovra::bridge {
namespace {

using Tab = Bridge::Tab;
using Mix = Bridge::Mix;

// Non-finite values used to build records the encoder must refuse.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInfinity = std::numeric_limits<float>::infinity();

// Dereferenced unchecked, so the literal must stay a UUID that parse accepts; it is given in lower
// case, and the encoder is expected to write it in upper case.
const Uuid kUuid = *Uuid::parse("7c1d5e2a-3b4f-4a6c-9d8e-0f1a2b3c4d5e");

// Member names of a JSON object, in order, or a failure when the text is no object.
std::vector<std::string> memberNames(const std::string& json) {
  // A fresh parser per call; the object's keys point into the parser's memory, so each is copied
  // into a std::string before the parser goes away.
  simdjson::dom::parser parser;
  simdjson::dom::object object;
  // On a parse error or a non-object the test is marked failed but goes on, and the empty result
  // then also fails the caller's comparison.
  if (parser.parse(json).get(object) != simdjson::SUCCESS) {
    ADD_FAILURE() << "not a JSON object: " << json;
    return {};
  }
  std::vector<std::string> names;
  for (const auto member : object) names.emplace_back(member.key);
  return names;
}

// The default Response is inactive with empty maps, and only these four members in this order are
// accepted; map keys such as "-3" stay strings, and a default Mix writes gain 1 and zero
// coordinates with no earlyReflections.
TEST(Encoding, InactiveResponseHasExactlyItsFourMembers) {
  EXPECT_EQ(encode(Bridge::Response()), R"({"version":1,"active":false,"mixes":{},"commands":{}})");

  const std::string active =
      encode(Bridge::Response(true, {{"7", Mix{}}}, {{"-3", Bridge::Command{kUuid, 1.5, false}}}));
  EXPECT_EQ(active, R"({"version":1,"active":true,"mixes":{"7":{"gain":1,"spatial":false,"x":0,"y":0,"z":0}},)"
                    R"("commands":{"-3":{"id":"7C1D5E2A-3B4F-4A6C-9D8E-0F1A2B3C4D5E","date":1.5,"play":false}}})");
}

// A report without date or ID lists keeps only version and tabs, and a tab without spatialized or
// route keeps only its four required members.
TEST(Encoding, OmitsAbsentOptionalsAndNeverWritesNull) {
  const Bridge::Report minimal{std::nullopt, 1, {}, std::nullopt, std::nullopt};
  EXPECT_EQ(encode(minimal), R"({"version":1,"tabs":[]})");
  EXPECT_EQ(encode(Tab{7, true, "u", "t", {}, {}}), R"({"id":7,"playing":true,"url":"u","title":"t"})");
  // An explicit null in the input decodes to an absent value, so re-encoding drops the member
  // instead of writing null.
  EXPECT_EQ(encode(decodeTab(R"({"id":7,"playing":true,"url":"u","title":"t","spatialized":null})")),
            R"({"id":7,"playing":true,"url":"u","title":"t"})");
  EXPECT_EQ(encode(Mix{}), R"({"gain":1,"spatial":false,"x":0,"y":0,"z":0})");
  // A present earlyReflections is written last even when it is 0; only names are compared, so the
  // spelling of 0.0f is left to the float test.
  EXPECT_EQ(memberNames(encode(Mix{1, true, 0, 0, 0, 0.0f})),
            (std::vector<std::string>{"gain", "spatial", "x", "y", "z", "earlyReflections"}));
}

// Decoding accepts the lower-case UUID and encoding writes it upper case, while the integral date
// comes back as plain digits.
TEST(Encoding, CommandIDIsWrittenInUpperCase) {
  const auto command = decodeCommand(R"({"id":"7c1d5e2a-3b4f-4a6c-9d8e-0f1a2b3c4d5e","date":725760000,"play":true})");
  EXPECT_EQ(encode(command), R"({"id":"7C1D5E2A-3B4F-4A6C-9D8E-0F1A2B3C4D5E","date":725760000,"play":true})");
}

// Integral doubles are written without a fraction, except -0.0 and magnitudes past 64 bits, which
// get ".0"; large ones switch to exponent form, e.g. 1e21 as "1e+21".
TEST(Encoding, DatesAndIntegers) {
  const struct {
    double date;
    std::string text;
  } cases[] = {
      {725760000.0, "725760000"},
      {725760000.5, "725760000.5"},
      {-31622400.0, "-31622400"},
      {-0.25, "-0.25"},
      {0.1, "0.1"},
      {1e21, "1e+21"},
      {-0.0, "-0.0"},
      // Integral and beyond 64 bits: plain digits would read back as an integer out of range.
      {-92233720368547758080.0, "-92233720368547758080.0"},
      {18446744073709551616.0, "18446744073709551616.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string json = encode(Bridge::Command{kUuid, c.date, true});
    // The trailing comma in the search text makes sure the whole number matched, not a prefix of a
    // longer one.
    EXPECT_NE(json.find(R"("date":)" + c.text + ","), std::string::npos) << json;
    const double back = decodeCommand(json).date;
    // Bits are compared because EXPECT_EQ on doubles would accept 0.0 for -0.0.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(back), std::bit_cast<std::uint64_t>(c.date));
  }
  // Extreme int64 values must be written as exact integers, and an empty closedTabIDs vector is
  // written as [] while an absent one is omitted.
  const Bridge::Report report{725760000.25,
                              std::numeric_limits<std::int64_t>::min(),
                              {},
                              std::vector<std::int64_t>{std::numeric_limits<std::int64_t>::max(), -3, 0},
                              std::vector<std::int64_t>{}};
  const std::string json = encode(report);
  EXPECT_EQ(json, R"({"date":725760000.25,"version":-9223372036854775808,"tabs":[],)"
                  R"("openTabIDs":[9223372036854775807,-3,0],"closedTabIDs":[]})");
  EXPECT_EQ(decodeReport(json), report);
}

// Each value goes into gain, x and earlyReflections; gain is the first member, so the text up to
// the first comma is exactly its spelling.
TEST(Encoding, FloatsUseTheShortestTextAndReadBackIdentically) {
  const struct {
    float value;
    const char* text;
  } cases[] = {
      {0.1f, "0.1"},
      {1.0f, "1"},
      {-2.5f, "-2.5"},
      {1.0f / 3.0f, "0.33333334"},
      {16777216.0f, "16777216"},
      {FLT_MAX, "3.4028235e+38"},
      {-FLT_MAX, "-3.4028235e+38"},
      {FLT_MIN, "1.1754944e-38"},
      {std::numeric_limits<float>::denorm_min(), "1e-45"},
      {1e-7f, "1e-07"},
      {0.0f, "0"},
      {-0.0f, "-0.0"},
      // The shortest float text "7.038531e-26" reads as a double halfway between two floats,
      // which rounds to the wrong one; the double's own shortest text is written instead.
      {std::bit_cast<float>(0x15ae43fdU), "7.038530691851209e-26"},
      {std::bit_cast<float>(0x95ae43fdU), "-7.038530691851209e-26"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string json = encode(Mix{c.value, false, c.value, 0, 0, c.value});
    EXPECT_EQ(json.substr(0, json.find(',')), std::string(R"({"gain":)") + c.text);
    const Mix back = decodeMix(json);
    // All three fields must read back with identical bits, so -0.0f and the halfway case cannot be
    // rounded to a neighbour.
    for (const float field : {back.gain, back.x, *back.earlyReflections}) {
      EXPECT_EQ(std::bit_cast<std::uint32_t>(field), std::bit_cast<std::uint32_t>(c.value));
    }
  }
}

// 65537 times 65535 is exactly 0xFFFFFFFF, so the loop visits 65536 patterns from 0 through the
// all-ones pattern; the 64-bit counter lets the next step pass the limit instead of wrapping.
TEST(Encoding, FloatRoundTripOverManyBitPatterns) {
  // Every 65537th bit pattern: the shortest float text, read as a double and rounded to float,
  // must give the same bits back.
  for (std::uint64_t bits = 0; bits <= 0xFFFFFFFFU; bits += 65537) {
    const float value = std::bit_cast<float>(static_cast<std::uint32_t>(bits));
    // NaN and infinity patterns are skipped because encoding them throws, as the next test
    // expects.
    if (!std::isfinite(value)) continue;
    const Mix back = decodeMix(encode(Mix{value, false, 0, 0, 0, {}}));
    // ASSERT stops at the first mismatch rather than reporting thousands.
    ASSERT_EQ(std::bit_cast<std::uint32_t>(back.gain), static_cast<std::uint32_t>(bits));
  }
}

// Each bad mix has one non-finite value in a different field, and each must also make encode throw
// when nested inside a State or Response map beside a good entry.
TEST(Encoding, NonFiniteNumbersThrowAndProduceNothing) {
  const Mix bad[] = {
      Mix{kNaN, false, 0, 0, 0, {}}, Mix{1, false, kInfinity, 0, 0, {}}, Mix{1, false, 0, -kInfinity, 0, {}},
      Mix{1, false, 0, 0, kNaN, {}}, Mix{1, false, 0, 0, 0, kNaN},
  };
  for (const auto& mix : bad) {
    EXPECT_THROW((void)encode(mix), EncodingError);
    EXPECT_THROW((void)encode(Bridge::State{0, {{"extension-a", Mix{}}, {"extension-b", mix}}, {}}), EncodingError);
    EXPECT_THROW((void)encode(Bridge::Response(true, {{"1", mix}})), EncodingError);
  }
  // Non-finite doubles in a command, report or state date throw the same way.
  EXPECT_THROW((void)encode(Bridge::Command{kUuid, std::numeric_limits<double>::quiet_NaN(), true}), EncodingError);
  EXPECT_THROW((void)encode(Bridge::Report{std::numeric_limits<double>::infinity(), 1, {}, {}, {}}), EncodingError);
  EXPECT_THROW((void)encode(Bridge::State{std::numeric_limits<double>::quiet_NaN(), {}, {}}), EncodingError);
}

// The title holds all 32 control characters, including NUL, then quote, backslash, slash, DEL and
// a two-byte UTF-8 sequence; the route is a single NUL.
TEST(Encoding, EveryControlCharacterRoundTrips) {
  std::string title;
  for (char c = 0; c < 0x20; ++c) title.push_back(c);
  title += "\"\\/\x7F\xC3\xA9";
  const Tab tab{-1, false, "https://a.example/?q=\"x\"", title, true, std::string(1, '\0')};
  const std::string json = encode(tab);
  // No output byte may be below 0x20, so every control character must be escaped; DEL and the
  // UTF-8 bytes are 0x20 or above and may stay raw.
  for (const char c : json) EXPECT_GE(static_cast<unsigned char>(c), 0x20) << json;
  EXPECT_EQ(decodeTab(json), tab);
}

// Covers a negative fractional date, an empty url, a non-ASCII title, spatialized false and an
// absent closedTabIDs; re-encoding the decoded report must reproduce the same text.
TEST(Encoding, RecordsRoundTrip) {
  const Bridge::Report report{
      -978307200.125,
      1,
      {Tab{1, true, "https://a.example/", "A", {}, {}}, Tab{-2, false, "", "\xE2\x9C\x93", false, "r"}},
      std::vector<std::int64_t>{1, -2},
      std::nullopt};
  const auto back = decodeReport(encode(report));
  EXPECT_EQ(back, report);
  EXPECT_EQ(encode(back), encode(report));

  Bridge::State state{725760000.5, {}, {}};
  // Fifty tabs under hashed keys; every third carries earlyReflections, and every fifth (0, 5, …
  // 45, ten in all) gets a command with a random id, playing for odd i.
  for (int i = 0; i < 50; ++i) {
    const std::string key = Bridge::tabID("default", i);
    state.mixes[key] = Mix{0.1f * static_cast<float>(i),
                           i % 2 == 0,
                           -1.5f,
                           2,
                           1e-3f,
                           i % 3 == 0 ? std::optional<float>(0.25f) : std::nullopt};
    if (i % 5 == 0) state.commands[key] = Bridge::Command{Uuid::random(), 725760000.0 + i, i % 2 == 1};
  }
  const auto stateBack = decodeState(encode(state));
  EXPECT_EQ(stateBack.date, state.date);
  EXPECT_EQ(stateBack.mixes, state.mixes);
  EXPECT_EQ(stateBack.commands, state.commands);
}

// A key holding a quote and a newline is written as \" and \n and decodes back to the raw three
// bytes.
TEST(Encoding, MapKeysAreEscaped) {
  const std::string json = encode(Bridge::State{0, {{"a\"\n", Mix{}}}, {}});
  EXPECT_EQ(json, R"({"date":0,"mixes":{"a\"\n":{"gain":1,"spatial":false,"x":0,"y":0,"z":0}},"commands":{}})");
  EXPECT_EQ(decodeState(json).mixes.count("a\"\n"), 1U);
}

}  // namespace
}  // namespace ovra::bridge

#include "platform/safari_standin/json_serialization.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace ovra::platform {
namespace {

const Uuid kProfile = *Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Gives a one-entry dictionary keyed by any Object, so the cases can put an integer or UUID key at
// any depth.
Dictionary nonStringKey(Object key) {
  Dictionary dictionary;
  dictionary.set(std::move(key), "value");
  return dictionary;
}

struct ValidityCase {
  const char* name;
  Object object;
  bool valid;
};

TEST(JSONSerialization, ValidityFollowsThePlatformRules) {
  // A scalar, null or UUID at the top is invalid even where it would be allowed inside a
  // container. One bad value or key anywhere, however deep, invalidates the whole object. 1 << 63
  // is valid because it fits an unsigned 64-bit integer.
  const std::vector<ValidityCase> cases = {
      {"empty dictionary", Dictionary{}, true},
      {"empty array", Array{}, true},
      {"nested JSON values",
       Dictionary{{"a", Array{1, 2.5, "x", true, Null{}, Dictionary{{"b", Array{}}}}}, {"c", std::uint64_t{1} << 63}},
       true},
      {"bare string", "tabs", false},
      {"bare number", 1, false},
      {"bare Boolean", true, false},
      {"null", Null{}, false},
      {"UUID at the top", kProfile, false},
      {"integer key", nonStringKey(1), false},
      {"UUID key deep down", Array{Dictionary{{"a", nonStringKey(kProfile)}}}, false},
      {"NaN", Array{kNaN}, false},
      {"infinity in a dictionary", Dictionary{{"x", Array{1, -kInfinity}}}, false},
      {"UUID value", Dictionary{{"profile", kProfile}}, false},
      {"date value", Array{DateObject{1.5}}, false},
      {"data value", Dictionary{{"d", DataObject{"\x01\x02"}}}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JSONSerialization::isValidJSONObject(c.object), c.valid) << c.name;
    // Writing fails exactly where the validity test fails (the strings here are all UTF-8).
    EXPECT_EQ(JSONSerialization::dataWithJSONObject(c.object).has_value(), c.valid) << c.name;
  }
}

struct WritingCase {
  const char* name;
  Object object;
  std::string json;
};

TEST(JSONSerialization, WritesCompactJSON) {
  const std::vector<WritingCase> cases = {
      {"insertion order, no spaces", Dictionary{{"version", 1}, {"tabs", Array{}}, {"b", false}},
       R"({"version":1,"tabs":[],"b":false})"},
      {"escapes", Array{std::string("\"\\/\b\f\n\r\t\x01\x1f", 10)}, R"(["\"\\\/\b\f\n\r\t\u0001\u001f"])"},
      {"NUL inside a string", Array{std::string("a\0b", 3)}, R"(["a\u0000b"])"},
      {"non-ASCII stays UTF-8", Array{"h\xC3\xA9 \xF0\x9F\x8E\xB5"}, "[\"h\xC3\xA9 \xF0\x9F\x8E\xB5\"]"},
      {"URL slashes", Dictionary{{"url", "https://a.example/x"}}, R"({"url":"https:\/\/a.example\/x"})"},
      {"integers", Array{0, -1, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::uint64_t>::max()},
       "[0,-1,-9223372036854775808,18446744073709551615]"},
      {"doubles in shortest form", Array{0.1, 3.0, 1e300, 5e-324, 0.30000000000000004, -2.5e-7},
       "[0.1,3,1e+300,5e-324,0.30000000000000004,-2.5e-07]"},
      {"null and Booleans", Array{Null{}, true, false}, "[null,true,false]"},
  };
  for (const auto& c : cases) {
    auto json = JSONSerialization::dataWithJSONObject(c.object);
    ASSERT_TRUE(json.has_value()) << c.name;
    EXPECT_EQ(*json, c.json) << c.name;
    // What is written reads back as the same value.
    auto back = JSONSerialization::JSONObjectWithData(*json);
    ASSERT_TRUE(back.has_value()) << c.name;
    // The text is compared, not the Objects, because 3.0 is written as "3", which reads back as
    // the integer 3, and ReadNumbersKeepTheirKind shows that the integer 3 and 3.0 are unequal.
    EXPECT_EQ(JSONSerialization::dataWithJSONObject(*back), c.json) << c.name;
  }
}

TEST(JSONSerialization, NegativeZeroKeepsItsSign) {
  // -0.0 compares equal to 0.0, so only the written text can show that the sign survives.
  EXPECT_EQ(JSONSerialization::dataWithJSONObject(Array{-0.0}), "[-0]");
}

// Validity checks only the kinds of values; whether strings are UTF-8 is checked only when
// writing.
TEST(JSONSerialization, AValidObjectWithAStringThatIsNotUTF8CannotBeWritten) {
  const Object object = Dictionary{{"title", std::string("\xFF\xFE")}};
  EXPECT_TRUE(JSONSerialization::isValidJSONObject(object));
  EXPECT_FALSE(JSONSerialization::dataWithJSONObject(object).has_value());
  // The UTF-8 check covers keys too: a lone lead byte as a key makes writing fail.
  EXPECT_FALSE(JSONSerialization::dataWithJSONObject(Dictionary{{std::string("\xC3"), 1}}).has_value());
}

// Refused inputs: a scalar at the top, empty or blank text, a trailing comma, missing separators,
// two values in a row, invalid UTF-8, a number beyond double range, NaN or Infinity literals, and
// single quotes.
TEST(JSONSerialization, ReadsOnlyDictionariesAndArraysOfWellFormedUTF8) {
  const std::vector<std::string> refused = {
      R"("tabs")",  "1",          "true",           "null",  "",
      " ",          "{",          R"({"a":1,})",    "[1 2]", R"({"a":1}{"b":2})",
      "[\"\xFF\"]", "[\"\xC3\"]", R"({"a":1e400})", "[NaN]", "[Infinity]",
      "{'a':1}",
  };
  for (const auto& json : refused) {
    EXPECT_FALSE(JSONSerialization::JSONObjectWithData(json).has_value()) << json;
  }
  // Whitespace around the single top-level value is allowed.
  EXPECT_TRUE(JSONSerialization::JSONObjectWithData(" [1] \n").has_value());
}

TEST(JSONSerialization, ReadingBoundsTheNesting) {
  // nested(n) builds n arrays inside one another: exactly maximumDepth reads, one more is refused,
  // and a depth of 100000 must also be refused and return.
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(JSONSerialization::JSONObjectWithData(nested(JSONSerialization::maximumDepth)).has_value());
  EXPECT_FALSE(JSONSerialization::JSONObjectWithData(nested(JSONSerialization::maximumDepth + 1)).has_value());
  EXPECT_FALSE(JSONSerialization::JSONObjectWithData(nested(100000)).has_value());
}

TEST(JSONSerialization, ReadNumbersKeepTheirKind) {
  // A number's kind follows its text: "3" and "-7" are integers, "3.0" and "1e2" are doubles
  // although whole, and the unsigned maximum reads as an unsigned integer.
  auto array = JSONSerialization::JSONObjectWithData("[3,3.0,-7,18446744073709551615,1e2]");
  ASSERT_TRUE(array.has_value());
  const auto& items = *array->as<Array>();
  ASSERT_EQ(items.size(), 5U);
  EXPECT_EQ(items[0], Object(3));
  EXPECT_EQ(items[1], Object(3.0));
  EXPECT_EQ(items[2], Object(-7));
  EXPECT_EQ(items[3], Object(std::numeric_limits<std::uint64_t>::max()));
  EXPECT_EQ(items[4], Object(100.0));
}

TEST(JSONSerialization, ARepeatedKeyKeepsItsLastValue) {
  auto object = JSONSerialization::JSONObjectWithData(R"({"a":1,"b":2,"a":3})");
  ASSERT_TRUE(object.has_value());
  const auto& dictionary = *object->as<Dictionary>();
  EXPECT_EQ(dictionary.size(), 2U);
  EXPECT_EQ(*dictionary.find("a"), Object(3));
}

TEST(Dictionary, KeysAreObjects) {
  // The text "1" and the integer 1 are different keys, and setting an existing key replaces its
  // value, so four sets leave three entries.
  Dictionary dictionary;
  dictionary.set("1", "text key");
  dictionary.set(1, "integer key");
  dictionary.set(kProfile, "uuid key");
  dictionary.set(1, "replaced");
  EXPECT_EQ(dictionary.size(), 3U);
  EXPECT_EQ(*dictionary.find("1"), Object("text key"));
  EXPECT_EQ(*dictionary.find(Object(1)), Object("replaced"));
  EXPECT_EQ(*dictionary.find(Object(kProfile)), Object("uuid key"));
  EXPECT_EQ(dictionary.find("2"), nullptr);
  EXPECT_EQ(dictionary.find(Object(2)), nullptr);

  // Equality ignores the order of entries.
  EXPECT_EQ((Dictionary{{"a", 1}, {"b", 2}}), (Dictionary{{"b", 2}, {"a", 1}}));
  // Dictionary values also keep their kind: an integer 1 differs from the double 1.0.
  EXPECT_NE((Dictionary{{"a", 1}}), (Dictionary{{"a", 1.0}}));
  EXPECT_NE((Dictionary{{"a", 1}}), (Dictionary{{"a", 1}, {"b", 2}}));
}

// Small dictionaries search their entries, large ones keep an index: lookups, replacement and
// copies must agree on both sides of the switch, and with keys of other kinds mixed in.
TEST(Dictionary, LookupsHoldAtEverySize) {
  // The expected size is count plus one integer key for every i divisible by 5. For count 17 that
  // is i = 0, 5, 10, 15, so (17 + 4) / 5 = 4 extra keys, 21 in all. Replacing at i divisible by 3
  // leaves the size unchanged.
  for (const int count : {0, 1, 15, 16, 17, 40}) {
    SCOPED_TRACE(count);
    Dictionary dictionary;
    for (int i = 0; i < count; ++i) {
      dictionary.set(std::to_string(i), i);
      if (i % 5 == 0) dictionary.set(i, "integer key");
    }
    for (int i = 0; i < count; i += 3) dictionary.set(std::to_string(i), -i);  // replaced in place
    const std::size_t expectedSize = static_cast<std::size_t>(count + (count + 4) / 5);
    EXPECT_EQ(dictionary.size(), expectedSize);

    Dictionary copy = dictionary;
    copy.set("new", true);
    copy.set("0", "changed in the copy");
    for (const Dictionary* each : {&dictionary, &copy}) {
      // The loop starts at 1 because "0" holds a different value in the copy.
      for (int i = 1; i < count; ++i) {
        ASSERT_NE(each->find(std::to_string(i)), nullptr) << i;
        EXPECT_EQ(*each->find(std::to_string(i)), Object(i % 3 == 0 ? -i : i)) << i;
        EXPECT_EQ(each->find(Object(i)) != nullptr, i % 5 == 0) << i;
      }
      EXPECT_EQ(each->find("absent"), nullptr);
      EXPECT_EQ(each->find(std::to_string(count + 1)), nullptr);
    }
    // Changes to the copy must not reach the original: it lacks "new" and keeps "0" mapped to 0.
    EXPECT_EQ(dictionary.find("new"), nullptr);
    // With count 0, "0" did not exist before, so setting it in the copy adds a second entry
    // besides "new".
    EXPECT_EQ(copy.size(), expectedSize + 1 + (count == 0 ? 1 : 0));
    if (count > 0) {
      EXPECT_EQ(*dictionary.find("0"), Object(0));
    }
    EXPECT_EQ(*copy.find("0"), Object("changed in the copy"));
    EXPECT_EQ(dictionary, Dictionary(dictionary));
  }
}

}  // namespace
}  // namespace ovra::platform

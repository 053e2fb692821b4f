/*
 * Tests Uuid's text form and its random generation. parse accepts only the 36-character 8-4-4-4-12
 * hexadecimal form, in either case, and string writes upper case. random yields version 4
 * identifiers that survive a round trip through string and parse.
 */
#include "platform/uuid.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace ovra {
namespace {

// The bytes that each accepted spelling below must parse into, in order.
constexpr std::array<std::uint8_t, 16> kBytes = {0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0,
                                                 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};

TEST(UuidTest, ParsesEitherCaseOfTheHyphenatedForm) {
  for (const std::string text : {"12345678-9ABC-DEF0-0123-456789ABCDEF", "12345678-9abc-def0-0123-456789abcdef",
                                 "12345678-9aBc-DeF0-0123-456789AbCdEf"}) {
    const auto uuid = Uuid::parse(text);
    ASSERT_TRUE(uuid.has_value()) << text;
    EXPECT_EQ(uuid->bytes(), kBytes) << text;
  }
}

TEST(UuidTest, RejectsEverythingElse) {
  using namespace std::string_literals;
  // The s literals keep embedded NULs. So these cases check that parse uses the full length and
  // examines every character, rather than stopping at the first NUL.
  const std::string cases[] = {
      ""s,
      "12345678-9ABC-DEF0-0123-456789ABCDE"s,     // 35 characters
      "12345678-9ABC-DEF0-0123-456789ABCDEF0"s,   // 37 characters
      "12345678-9ABC-DEF0-0123-456789ABCDEF\0"s,  // 37 with a trailing NUL
      "12345678-9ABC-DEF0-0123-456789ABCDE\0"s,   // 36 with a NUL in place of a digit
      "12345678-9ABC-DEF0-0123\0456789ABCDEF"s,   // NUL in place of a hyphen
      "123456789-ABC-DEF0-0123-456789ABCDEF"s,    // hyphen one place late
      "1234567-89ABC-DEF0-0123-456789ABCDEF"s,    // hyphen one place early
      "12345678-9ABC-DEF0-0123-4567-89ABCDE"s,    // an extra hyphen
      "123456789ABCDEF00123456789ABCDEF0000"s,    // no hyphens
      "12345678-9ABC-DEF0-0123-456789ABCDEG"s,    // non-hex letter
      "12345678-9ABC-DEF0-0123-456789ABCDE "s,    // space
      "{2345678-9ABC-DEF0-0123-456789ABCDE}"s,    // braces
      "+2345678-9ABC-DEF0-0123-456789ABCDEF"s,    // sign
  };
  for (const auto& text : cases) {
    // The size is printed too because a NUL does not show in the message.
    EXPECT_FALSE(Uuid::parse(text).has_value()) << '"' << text << "\" (" << text.size() << ")";
  }
}

TEST(UuidTest, WritesUpperCaseAndReadsItBack) {
  const Uuid uuid(kBytes);
  EXPECT_EQ(uuid.string(), "12345678-9ABC-DEF0-0123-456789ABCDEF");
  EXPECT_EQ(Uuid::parse(uuid.string()), uuid);
}

TEST(UuidTest, RandomIdentifiersAreVersion4AndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const Uuid uuid = Uuid::random();
    // Per the standard UUID layout, the high nibble of byte 6 holds the version, 4. The top two
    // bits of byte 8 hold the variant, binary 10, which is 0x80 under the mask 0xc0.
    EXPECT_EQ(uuid.bytes()[6] >> 4, 4);
    EXPECT_EQ(uuid.bytes()[8] & 0xc0, 0x80);
    EXPECT_EQ(Uuid::parse(uuid.string()), uuid);
    seen.insert(uuid.string());
  }
  // One hundred distinct strings means no repeat across 100 draws.
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace ovra

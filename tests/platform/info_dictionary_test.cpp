/*
 * Exercises InfoDictionary, which turns property-list bytes in XML or binary form into a top-level
 * dictionary. Its entries can be read as strings or Booleans, tested for presence, set and erased.
 * Binary inputs are produced with libplist here, so the reader is checked against that library's
 * own writer. fromFile adds a byte limit, kMaxInfoPropertyListBytes, and the tests probe both that
 * boundary and deep nesting that fits within it.
 */
#include "platform/info_dictionary.h"

#include <plist/plist.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>

#include "platform/file_system.h"
#include "tests/support/temporary_directory.h"

namespace ovra::platform {
namespace {

// Holds one entry of each property-list type, so the typed accessors can be checked to answer only
// for their own type. Empty shows that an empty string is a value, not an absence.
constexpr std::string_view kXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>CFBundleIdentifier</key><string>com.example.browser</string>
  <key>OvraSafariAppGroup</key><string>group.com.ovra</string>
  <key>Development</key><true/>
  <key>Store</key><false/>
  <key>Count</key><integer>7</integer>
  <key>Scale</key><real>1.5</real>
  <key>List</key><array><string>a</string></array>
  <key>Nested</key><dict><key>k</key><string>v</string></dict>
  <key>Empty</key><string></string>
</dict>
</plist>
)";

// Serialises a dictionary in the binary form with libplist itself.
std::string binaryPropertyList(plist_t root) {
  // Takes ownership of root and frees it, so callers must not use the node afterwards. The buffer
  // libplist allocates is copied into the returned string before it is released.
  char* data = nullptr;
  std::uint32_t length = 0;
  plist_to_bin(root, &data, &length);
  std::string bytes(data, length);
  plist_to_bin_free(data);
  plist_free(root);
  return bytes;
}

TEST(InfoDictionaryTest, ReadsTheXmlFormWithItsTypes) {
  const auto info = InfoDictionary::fromPropertyList(kXml);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->string("CFBundleIdentifier"), "com.example.browser");
  EXPECT_EQ(info->string("Empty"), "");
  EXPECT_EQ(info->boolean("Development"), true);
  EXPECT_EQ(info->boolean("Store"), false);
  // Present with another type: contained, but neither a string nor a Boolean.
  for (const char* key : {"Count", "Scale", "List", "Nested"}) {
    EXPECT_TRUE(info->contains(key)) << key;
    EXPECT_EQ(info->string(key), std::nullopt) << key;
    EXPECT_EQ(info->boolean(key), std::nullopt) << key;
  }
  // Type mismatches give nullopt in both directions rather than a conversion.
  EXPECT_EQ(info->string("Development"), std::nullopt);
  EXPECT_EQ(info->boolean("CFBundleIdentifier"), std::nullopt);
  EXPECT_FALSE(info->contains("Missing"));
  EXPECT_FALSE(info->contains("k"));  // nested keys are not top-level entries
}

TEST(InfoDictionaryTest, ReadsTheBinaryForm) {
  plist_t root = plist_new_dict();
  plist_dict_set_item(root, "CFBundleIdentifier", plist_new_string("com.example.binary"));
  plist_dict_set_item(root, "Flag", plist_new_bool(1));
  plist_dict_set_item(root, "Number", plist_new_uint(12));
  // The largest unsigned 64-bit value, beyond what int64_t holds, must still load as a present
  // entry instead of failing the whole parse.
  plist_dict_set_item(root, "Huge", plist_new_uint(std::numeric_limits<std::uint64_t>::max()));
  const std::string bytes = binaryPropertyList(root);
  // bplist00 is the binary format's header; checking it confirms the input really takes the binary
  // path.
  ASSERT_TRUE(bytes.starts_with("bplist00"));

  const auto info = InfoDictionary::fromPropertyList(bytes);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->string("CFBundleIdentifier"), "com.example.binary");
  EXPECT_EQ(info->boolean("Flag"), true);
  EXPECT_TRUE(info->contains("Number"));
  EXPECT_EQ(info->string("Number"), std::nullopt);
  EXPECT_TRUE(info->contains("Huge"));
}

TEST(InfoDictionaryTest, RejectsWhatIsNotADictionary) {
  plist_t array = plist_new_array();
  plist_array_append_item(array, plist_new_string("x"));
  // Every case lacks a top-level dictionary: empty input, plain text, a bare binary header, an
  // array root, a string root, truncated XML and a well-formed binary array. binaryPropertyList
  // consumes the array node here.
  const std::string cases[] = {
      "",
      "not a property list",
      "bplist00",
      R"(<?xml version="1.0"?><plist version="1.0"><array><string>x</string></array></plist>)",
      R"(<?xml version="1.0"?><plist version="1.0"><string>x</string></plist>)",
      R"(<?xml version="1.0"?><plist version="1.0"><dict><key>a</key>)",
      binaryPropertyList(array),
  };
  for (const auto& bytes : cases) {
    EXPECT_FALSE(InfoDictionary::fromPropertyList(bytes).has_value()) << bytes;
  }
}

TEST(InfoDictionaryTest, SetAndEraseChangeTheEntries) {
  InfoDictionary info;
  // set returns the dictionary so calls chain. A std::int64_t stores a value that is neither a
  // string nor a Boolean.
  info.set("A", std::string("a")).set("B", true).set("C", std::int64_t{3});
  EXPECT_EQ(info.string("A"), "a");
  EXPECT_EQ(info.boolean("B"), true);
  // Setting A again replaces its type as well as its value. Erasing an absent key is accepted and
  // leaves the other entries alone.
  info.set("A", false).erase("B").erase("missing");
  EXPECT_EQ(info.string("A"), std::nullopt);
  EXPECT_EQ(info.boolean("A"), false);
  EXPECT_FALSE(info.contains("B"));
  EXPECT_TRUE(info.contains("C"));
}

TEST(InfoDictionaryTest, FromFileReadsUpToTheSizeLimit) {
  testing::TemporaryDirectory dir;
  testing::writeFile(dir / "Info.plist", kXml);
  EXPECT_EQ(InfoDictionary::fromFile(dir / "Info.plist")->string("CFBundleIdentifier"), "com.example.browser");

  // The same dictionary padded with trailing white space: valid at the limit, refused one
  // byte later.
  constexpr std::size_t kLimit = kMaxInfoPropertyListBytes;
  std::string padded(kXml);
  // Assumes kXml is shorter than the limit. The padding brings the file to exactly kLimit bytes,
  // so the push_back below makes it kLimit + 1.
  padded.append(kLimit - padded.size(), '\n');
  testing::writeFile(dir / "limit.plist", padded);
  EXPECT_TRUE(InfoDictionary::fromFile(dir / "limit.plist").has_value());
  padded.push_back('\n');
  testing::writeFile(dir / "over.plist", padded);
  EXPECT_FALSE(InfoDictionary::fromFile(dir / "over.plist").has_value());

  EXPECT_FALSE(InfoDictionary::fromFile(dir / "missing.plist").has_value());
  // A directory is refused just as a missing file is.
  EXPECT_FALSE(InfoDictionary::fromFile(dir.path()).has_value());
}

// libplist parses by recursion: the deepest nesting that fits the size limit must not overflow
// the stack, in XML or in binary form.
TEST(InfoDictionaryTest, DeepNestingWithinTheLimitDoesNotCrash) {
  std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict><key>K</key>)";
  std::string close = "</dict></plist>";
  // Each pass adds 15 bytes: <array> is 7 and </array> is 8. The check keeps the finished
  // document, xml plus close, below the limit, giving the deepest nesting the size allows.
  while (xml.size() + close.size() + 15 < kMaxInfoPropertyListBytes) {
    xml += "<array>";
    close.insert(0, "</array>");
  }
  (void)InfoDictionary::fromPropertyList(xml + close);
  (void)InfoDictionary::fromPropertyList(xml);  // unterminated

  // Binary: each array holds the next one; the innermost is empty.  (libplist's binary reader
  // takes time quadratic in the depth, so this stays well below the limit.)
  plist_t inner = plist_new_array();
  // Each pass wraps the current array in a new outer one, so after the loop inner is the
  // outermost. Setting it into root hands the whole chain over to the dictionary.
  for (int level = 0; level < 20000; ++level) {
    plist_t outer = plist_new_array();
    plist_array_append_item(outer, inner);
    inner = outer;
  }
  plist_t root = plist_new_dict();
  plist_dict_set_item(root, "K", inner);
  char* data = nullptr;
  std::uint32_t length = 0;
  plist_to_bin(root, &data, &length);
  // Freeing root frees every nested array with it, so no node is freed separately.
  plist_free(root);
  ASSERT_NE(data, nullptr);
  const std::string binary(data, length);
  free(data);
  // The parse below only matters if the encoded form fits the same limit that fromFile enforces.
  ASSERT_LE(binary.size(), kMaxInfoPropertyListBytes);
  const auto parsed = InfoDictionary::fromPropertyList(binary);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_TRUE(parsed->contains("K"));
}

}  // namespace
}  // namespace ovra::platform

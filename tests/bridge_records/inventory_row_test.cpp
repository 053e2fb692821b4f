// The inventory's JSON row: the entry's own members, then the tab in exactly the form its record's
// encoder gives, whatever the texts hold and however long they are.

#include "bridge/inventory_row.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "bridge/json_coding.h"
#include "json/writer.h"

namespace ovra {
namespace {

using Entry = BrowserExtensionBridge::InventoryEntry;
using Tab = BrowserExtensionBridge::Tab;

// Builds the expected row by hand: browser, id and profile through json::appendString, the state
// word, then the tab exactly as bridge::encode writes it, so the row must reuse the record encoder
// byte for byte.
std::string expectedRow(std::string_view bundleID, const Entry& entry) {
  std::string row = "{\"browser\":";
  json::appendString(row, bundleID);
  row += ",\"id\":";
  json::appendString(row, entry.id);
  row += ",\"profile\":";
  json::appendString(row, entry.profile);
  row += entry.live ? R"(,"state":"live","tab":)" : R"(,"state":"idle","tab":)";
  row += bridge::encode(entry.tab);
  row += '}';
  return row;
}

// Sets only id, url and title; every other member keeps its default.
Tab tab(std::int64_t id, std::string url, std::string title) {
  Tab made;
  made.id = id;
  made.url = std::move(url);
  made.title = std::move(title);
  return made;
}

TEST(InventoryRowTest, IsTheEntryThenTheTabAsItsRecordIsEncoded) {
  // Six bytes: quote, backslash, two control characters, newline and DEL.
  const std::string escapes = std::string("\"\\\x01\n\x1F\x7F", 6);
  // Bytes that are not valid UTF-8; the row only has to treat them as appendString does, whatever
  // that is.
  const std::string notUTF8 = "\xFF\xC0\xAF\xED\xA0\x80\xE2\x82";
  const std::string everydayTitle = "An everyday page title \xE2\x80\x94 with a dash";
  // Past the row's own buffer, escaped or not.
  const std::string longURL = "https://example.com/" + std::string(5000, 'a');
  // Each control byte grows when escaped, so the escaped text is far longer than 900 bytes.
  const std::string longControls(900, '\x01');

  Tab everyMember = tab(std::numeric_limits<std::int64_t>::min(), "https://a.example/", escapes);
  everyMember.playing = true;
  everyMember.spatialized = false;
  everyMember.route = "gain-only";
  Tab emptyTexts = tab(std::numeric_limits<std::int64_t>::max(), "", "");
  emptyTexts.route = notUTF8;

  // The cases put the escaped, invalid, empty and long texts into every member in turn, including
  // the bundle ID.
  const struct {
    std::string_view bundleID;
    Entry entry;
  } cases[] = {
      {"com.google.Chrome",
       {"extension-0123456789abcdef0123456789abcdef", tab(7, "https://e.example/p", everydayTitle),
        "7c1d5e2a-3b4f-4a6c-9d8e-0f1a2b3c4d5e", true}},
      {"com.apple.Safari", {"", everyMember, "", false}},
      {"org.mozilla.firefox", {escapes, emptyTexts, notUTF8, true}},
      {escapes, {notUTF8, tab(0, longURL, longControls), escapes, false}},
      {"com.google.Chrome", {"id", tab(-1, notUTF8 + longControls, longURL), std::string(3000, '"'), true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry.tab.url.substr(0, 40));
    // The row is appended after an existing "[" to check that appendInventoryRow adds to the
    // buffer and leaves its earlier content alone.
    std::string out = "[";
    appendInventoryRow(out, c.bundleID, c.entry);
    EXPECT_EQ(out, "[" + expectedRow(c.bundleID, c.entry));
  }
}

}  // namespace
}  // namespace ovra

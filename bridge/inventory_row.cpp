#include "bridge/inventory_row.h"

#include <array>
#include <charconv>
#include <cstring>
#include <memory>
#include <type_traits>

#include "bridge/internal/record_fields.h"
#include "json/writer.h"

namespace ovra {
namespace {

using Tab = BrowserExtensionBridge::Tab;

// Most rows are spelled here: page texts of everyday length leave a row's bound far below it.
constexpr std::size_t kRowBuffer = 4096;
// "-9223372036854775808".
constexpr std::size_t kMaxInt64Length = 20;

char* spell(char* at, std::string_view text) {
  std::memcpy(at, text.data(), text.size());
  return at + text.size();
}

template <typename T>
constexpr bool kSpelled = std::is_same_v<T, bool> || std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::string>;

// The most a value of a tab's member takes.
template <typename T>
std::size_t valueBound(const T& value) {
  static_assert(kSpelled<T>, "a member of Tab of a type that the inventory row does not spell");
  if constexpr (std::is_same_v<T, bool>) {
    return 5;
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return kMaxInt64Length;
  } else {
    return json::maxStringLength(value);
  }
}

template <typename T>
char* spellValue(char* at, const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    return spell(at, value ? "true" : "false");
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return std::to_chars(at, at + kMaxInt64Length, value).ptr;
  } else {
    return json::spellString(at, value);
  }
}

// Calls `each(key, value)` for every member of the tab's record form that is written, in its
// order: an absent optional member is left out, as the record's encoder leaves it.
template <typename Each>
void forEachWrittenMember(const Tab& tab, Each&& each) {
  bridge::internal::forEachField<Tab>([&](const auto& field) {
    const auto& value = tab.*field.member;
    if constexpr (requires { value.has_value(); }) {
      if (value) each(field.key, *value);
    } else {
      each(field.key, value);
    }
  });
}

constexpr std::string_view kBrowserKey = "{\"browser\":";
constexpr std::string_view kIDKey = ",\"id\":";
constexpr std::string_view kProfileKey = ",\"profile\":";
constexpr std::string_view kLiveTab = R"(,"state":"live","tab":{)";
constexpr std::string_view kIdleTab = R"(,"state":"idle","tab":{)";
static_assert(kLiveTab.size() == kIdleTab.size());

}  // namespace

void appendInventoryRow(std::string& out, std::string_view bundleID,
                        const BrowserExtensionBridge::InventoryEntry& entry) {
  // Spelled whole into one buffer, then appended at once: a row is made per tab, and a listing of
  // thousands spends more on an append per key and value than on reading the reports.  The
  // buffer is sized for the row's longest form (every byte of its texts escaped), so nothing is
  // measured twice.  The tab is written as its record's encoder writes it, member by member from
  // the same table.
  std::size_t bound = kBrowserKey.size() + json::maxStringLength(bundleID) + kIDKey.size() +
                      json::maxStringLength(entry.id) + kProfileKey.size() + json::maxStringLength(entry.profile) +
                      kLiveTab.size() + 2;
  forEachWrittenMember(entry.tab, [&](std::string_view key, const auto& value) {
    bound += key.size() + 4 + valueBound(value);  // ,"key":
  });

  std::array<char, kRowBuffer> local;
  std::unique_ptr<char[]> large;
  char* const begin =
      bound <= local.size() ? local.data() : (large = std::make_unique_for_overwrite<char[]>(bound)).get();
  char* at = spell(begin, kBrowserKey);
  at = json::spellString(at, bundleID);
  at = spell(at, kIDKey);
  at = json::spellString(at, entry.id);
  at = spell(at, kProfileKey);
  at = json::spellString(at, entry.profile);
  at = spell(at, entry.live ? kLiveTab : kIdleTab);
  bool first = true;
  forEachWrittenMember(entry.tab, [&](std::string_view key, const auto& value) {
    if (!first) *at++ = ',';
    first = false;
    *at++ = '"';
    at = spell(at, key);  // the records' own member names need no escapes
    *at++ = '"';
    *at++ = ':';
    at = spellValue(at, value);
  });
  *at++ = '}';
  *at++ = '}';
  out.append(begin, at);
}

}  // namespace ovra

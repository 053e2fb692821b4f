#include <algorithm>
#include <exception>
#include <string>
#include <string_view>

#include "bridge/browser_extension_bridge.h"
#include "bridge/internal/json_reader.h"
#include "bridge/internal/mailbox_file.h"
#include "bridge/json_coding.h"
#include "platform/file_system.h"

namespace ovra {
namespace {

using bridge_internal::isFresh;

constexpr std::string_view kPrefix = bridge_internal::kProfileFilePrefix;
constexpr std::string_view kExtension = "json";
constexpr std::int64_t kReportVersion = 1;

// The profile name of a profile report file ("profile-" + name + ".json"), or absent for any
// other entry.  The extension is whatever follows the last dot, compared exactly, so that a
// crashed writer's temporary file or "PROFILE-….JSON" never counts.
std::optional<std::string_view> profileName(std::string_view entry) {
  if (!entry.starts_with(kPrefix)) return std::nullopt;
  const auto dot = entry.rfind('.');
  // The prefix holds no dot, so a dot found lies after it.
  if (dot == std::string_view::npos || entry.substr(dot + 1) != kExtension) return std::nullopt;
  return entry.substr(kPrefix.size(), dot - kPrefix.size());
}

// What the application may assume about a tab whose profile has stopped reporting: it is
// there, but nothing is known about its sound.
BrowserExtensionBridge::Tab idleForm(BrowserExtensionBridge::Tab tab) {
  tab.playing = false;
  tab.spatialized.reset();
  return tab;
}

}  // namespace

std::optional<std::vector<BrowserExtensionBridge::InventoryEntry>> BrowserExtensionBridge::inventory(
    bool retainIdleTabs) const {
  if (!directory_) return std::nullopt;
  auto entries = platform::fileSystem().listDirectory(*directory_);
  if (!entries) return std::nullopt;

  // Each report goes straight from its parsed form into the result, without a decoded copy of
  // its tabs in between: with thousands of tabs, the copies and their allocations cost more
  // than the reading.  A report is checked whole before any of its tabs is taken, and one that
  // turns out damaged midway takes back what it added.
  namespace reader = json::internal;
  std::vector<InventoryEntry> result;
  bool anyCounted = false;
  for (const std::string& entry : *entries) {
    const auto profile = profileName(entry);
    if (!profile) continue;
    const auto bytes = bridge_internal::readMailboxFile(*directory_ / entry);
    if (!bytes) continue;
    const std::size_t mark = result.size();
    try {
      const auto report = reader::readObject(reader::parseDocument(*bytes));
      const auto date = reader::readOptionalDate(report, "date");
      const auto version = reader::readInt64(reader::requiredMember(report, "version"));
      const auto tabs = reader::readArray(reader::requiredMember(report, "tabs"));
      reader::checkOptionalInt64List(report, "openTabIDs");
      reader::checkOptionalInt64List(report, "closedTabIDs");
      if (version != kReportVersion || !date) continue;

      const bool live = isFresh(*date, platform::now(), lifetime);
      if (!live && !(retainIdleTabs && tabs.size() > 0 &&
                     isFresh(*date, platform::now(), bridge_internal::kProfileReportWindow))) {
        continue;
      }
      // Grown by doubling, not to each report's exact need, which would copy the result once per
      // file.
      const std::size_t needed = mark + tabs.size();
      if (needed > result.capacity()) result.reserve(std::max(needed, 2 * result.capacity()));
      for (const auto item : tabs) {
        Tab tab = reader::readTab(item);
        std::string id = tabID(*profile, tab.id);
        result.push_back({std::move(id), live ? std::move(tab) : idleForm(std::move(tab))});
      }
      anyCounted = true;
    } catch (const std::exception&) {
      result.erase(result.begin() + static_cast<std::ptrdiff_t>(mark), result.end());
    }
  }
  if (!anyCounted) return std::nullopt;
  return result;
}

}  // namespace ovra

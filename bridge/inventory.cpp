#include <algorithm>
#include <exception>
#include <string>
#include <string_view>

#include "bridge/browser_extension_bridge.h"
#include "bridge/internal/record_reader.h"
#include "bridge/internal/tab_cleaning.h"
#include "bridge/mailbox_file.h"
#include "bridge/json_coding.h"
#include "json/reader.h"
#include "platform/file_system.h"

namespace ovra {
namespace {

using bridge_internal::isFresh;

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
  std::vector<InventoryEntry> result;
  bool anyCounted = false;
  for (const std::string& entry : *entries) {
    const auto profile = bridge_internal::profileOfFileName(entry);
    if (!profile) continue;
    const auto bytes = bridge_internal::readMailboxFile(*directory_ / entry);
    if (!bytes) continue;
    const std::size_t mark = result.size();
    try {
      const auto report = json::readObject(json::parseDocument(*bytes));
      const auto date = json::readOptionalDate(report, "date");
      const auto version = json::readInt64(json::requiredMember(report, "version"));
      const auto tabs = json::readArray(json::requiredMember(report, "tabs"));
      json::checkOptionalInt64List(report, "openTabIDs");
      json::checkOptionalInt64List(report, "closedTabIDs");
      if (version != formatVersion || !date) continue;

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
        Tab tab = bridge_internal::readTab(item);
        std::string id = tabID(*profile, tab.id);
        result.push_back({std::move(id), live ? std::move(tab) : bridge_internal::idleForm(std::move(tab)),
                          std::string(*profile), live});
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

#include <string>
#include <string_view>

#include "bridge/browser_extension_bridge.h"
#include "bridge/internal/mailbox_file.h"
#include "bridge/json_coding.h"
#include "platform/file_system.h"

namespace ovra {
namespace {

using bridge_internal::isFresh;

constexpr std::int64_t kReportVersion = 1;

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

  // The reports that count, kept until every file has been read so that the result is
  // allocated once: with thousands of tabs, growing it step by step costs more than the reading.
  struct Counted {
    std::string_view profile;
    bool live;
    std::vector<Tab> tabs;
  };
  std::vector<Counted> counted;
  std::size_t total = 0;
  for (const std::string& entry : *entries) {
    const auto profile = bridge_internal::profileNameOfFile(entry);
    if (!profile) continue;
    const auto bytes = bridge_internal::readMailboxFile(*directory_ / entry);
    if (!bytes) continue;
    auto report = json::tryDecodeReport(*bytes);
    if (!report || report->version != kReportVersion || !report->date) continue;

    const bool live = isFresh(*report->date, platform::now(), lifetime);
    if (!live && !(retainIdleTabs && !report->tabs.empty() &&
                   isFresh(*report->date, platform::now(), bridge_internal::kProfileReportWindow))) {
      continue;
    }
    total += report->tabs.size();
    counted.push_back({*profile, live, std::move(report->tabs)});
  }
  if (counted.empty()) return std::nullopt;

  std::vector<InventoryEntry> result;
  result.reserve(total);
  for (Counted& report : counted) {
    for (Tab& tab : report.tabs) {
      std::string id = tabID(report.profile, tab.id);
      result.push_back({std::move(id), report.live ? std::move(tab) : idleForm(std::move(tab))});
    }
  }
  return result;
}

}  // namespace ovra

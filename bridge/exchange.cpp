#include <charconv>
#include <unordered_set>

#include "bridge/browser_extension_bridge.h"
#include "bridge/internal/mailbox_file.h"
#include "bridge/internal/tab_cleaning.h"
#include "bridge/json_coding.h"
#include "platform/file_system.h"

namespace ovra {
namespace {

using bridge_internal::isFresh;
using Tab = BrowserExtensionBridge::Tab;

// A report with more tabs is turned away unread; a stored report never holds more.
constexpr std::size_t kMaxTabs = 512;
// Id lists longer than this are not trusted: an over-long open list counts as absent, and only
// this many closed ids are used.
constexpr std::size_t kMaxTabIDList = 4096;

constexpr std::int64_t kReportVersion = 1;

std::string decimal(std::int64_t value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

std::optional<BrowserExtensionBridge::Report> previousReport(const std::filesystem::path& file) {
  auto bytes = bridge_internal::readMailboxFile(file);
  if (!bytes) return std::nullopt;
  auto report = json::tryDecodeReport(*bytes);
  if (!report || !report->date) return std::nullopt;
  if (!isFresh(*report->date, platform::now(), bridge_internal::kProfileReportWindow)) return std::nullopt;
  return report;
}

}  // namespace

BrowserExtensionBridge::Response BrowserExtensionBridge::exchange(const Report& report,
                                                                 std::optional<Uuid> profile) const {
  if (!directory_ || report.version != kReportVersion || report.tabs.size() > kMaxTabs) return Response();

  const std::string profileName = profile ? profile->string() : "default";

  std::unordered_set<std::int64_t> seenIDs;
  seenIDs.reserve(report.tabs.size() * 2);
  std::vector<Tab> tabs;
  tabs.reserve(report.tabs.size());
  for (const Tab& tab : report.tabs) {
    if (auto cleaned = bridge_internal::cleanTab(tab, seenIDs)) tabs.push_back(std::move(*cleaned));
  }

  const std::filesystem::path file =
      *directory_ / (bridge_internal::kProfileFilePrefix + profileName + bridge_internal::kProfileFileExtension);

  std::optional<std::unordered_set<std::int64_t>> openIDs;
  if (report.openTabIDs && report.openTabIDs->size() <= kMaxTabIDList) {
    openIDs.emplace(report.openTabIDs->begin(), report.openTabIDs->end());
  }
  std::unordered_set<std::int64_t> closedIDs;
  if (report.closedTabIDs) {
    const auto& closed = *report.closedTabIDs;
    closedIDs.insert(closed.begin(), closed.begin() + static_cast<std::ptrdiff_t>(std::min(closed.size(), kMaxTabIDList)));
  }

  if (auto previous = previousReport(file)) {
    // A report that says nothing new only polls: the stored file keeps its bytes and its date,
    // so that the profile does not look live merely because it asks.
    if (tabs.empty() && !openIDs && closedIDs.empty()) return response(previous->tabs, profileName);

    const std::size_t room = kMaxTabs - tabs.size();
    std::size_t carried = 0;
    for (Tab& tab : previous->tabs) {
      if (carried == room) break;
      if (openIDs && !openIDs->contains(tab.id)) continue;
      if (closedIDs.contains(tab.id) || seenIDs.contains(tab.id)) continue;
      // Only the extension knows what a tab it did not mention is doing now.
      tab.playing = false;
      tab.spatialized.reset();
      tabs.push_back(std::move(tab));
      ++carried;
    }
  }

  Report stored;
  stored.date = platform::now();
  stored.version = kReportVersion;
  stored.tabs = std::move(tabs);
  platform::fileSystem().replaceAtomically(file, json::encode(stored), platform::kPrivateFileMode);

  return response(stored.tabs, profileName);
}

BrowserExtensionBridge::Response BrowserExtensionBridge::response(const std::vector<Tab>& tabs,
                                                                  const std::string& profile) const {
  if (!directory_) return Response();
  auto bytes = bridge_internal::readMailboxFile(*directory_ / bridge_internal::kStateFileName);
  if (!bytes) return Response();
  auto state = json::tryDecodeState(*bytes);
  if (!state || !isFresh(state->date, platform::now(), lifetime)) return Response();

  Response answer(true);
  // Without anything published there is nothing to look up, and hashing every tab is the
  // dearest part of the answer.
  if (state->mixes.empty() && state->commands.empty()) return answer;

  for (const Tab& tab : tabs) {
    const std::string key = tabID(profile, tab.id);
    std::string number = decimal(tab.id);
    if (auto mix = state->mixes.find(key); mix != state->mixes.end()) {
      answer.mixes.insert_or_assign(number, mix->second);
    } else {
      answer.mixes.erase(number);
    }
    if (auto command = state->commands.find(key);
        command != state->commands.end() && isFresh(command->second.date, platform::now(), lifetime)) {
      answer.commands.insert_or_assign(std::move(number), command->second);
    }
  }
  return answer;
}

}  // namespace ovra

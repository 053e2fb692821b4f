#include <charconv>
#include <unordered_map>
#include <unordered_set>

#include "bridge/browser_extension_bridge.h"
#include "bridge/internal/record_reader.h"
#include "bridge/internal/tab_cleaning.h"
#include "bridge/mailbox.h"
#include "json/reader.h"
#include "platform/clock.h"

namespace ovra {
namespace {

using Tab = BrowserExtensionBridge::Tab;

constexpr std::size_t kMaxTabs = BrowserExtensionBridge::maxReportedTabs;
constexpr std::size_t kMaxTabIDList = BrowserExtensionBridge::maxTabIDList;

std::string decimal(std::int64_t value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// Lets the tab identifiers of the state be looked up as views into the parsed text.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

}  // namespace

BrowserExtensionBridge::Response BrowserExtensionBridge::exchange(const Report& report,
                                                                  std::optional<Uuid> profile) const {
  if (!mailbox_ || report.version != formatVersion || report.tabs.size() > kMaxTabs) return Response();

  const std::string profileName = profile ? profile->string() : "default";

  std::unordered_set<std::int64_t> seenIDs;
  seenIDs.reserve(report.tabs.size() * 2);
  std::vector<Tab> tabs;
  tabs.reserve(report.tabs.size());
  for (const Tab& tab : report.tabs) {
    if (auto cleaned = bridge::internal::cleanTab(tab, seenIDs)) tabs.push_back(std::move(*cleaned));
  }

  std::optional<std::unordered_set<std::int64_t>> openIDs;
  if (report.openTabIDs && report.openTabIDs->size() <= kMaxTabIDList) {
    openIDs.emplace(report.openTabIDs->begin(), report.openTabIDs->end());
  }
  std::unordered_set<std::int64_t> closedIDs;
  if (report.closedTabIDs) {
    const auto& closed = *report.closedTabIDs;
    closedIDs.insert(closed.begin(),
                     closed.begin() + static_cast<std::ptrdiff_t>(std::min(closed.size(), kMaxTabIDList)));
  }

  if (auto previous = mailbox_->previousReport(profileName, platform::now())) {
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
      tabs.push_back(bridge::internal::idleForm(std::move(tab)));
      ++carried;
    }
  }

  Report stored;
  stored.date = platform::now();
  stored.version = formatVersion;
  stored.tabs = std::move(tabs);
  mailbox_->storeProfileReport(profileName, stored);

  return response(stored.tabs, profileName);
}

BrowserExtensionBridge::Response BrowserExtensionBridge::response(const std::vector<Tab>& tabs,
                                                                  const std::string& profile) const {
  if (!mailbox_) return Response();
  auto bytes = mailbox_->read(mailbox_->stateFile());
  if (!bytes) return Response();

  // Only this profile's entries are kept, straight under the browser's tab numbers that the answer
  // is keyed by: building maps of every tab the application mixes would cost more than the
  // lookup.  Every entry must still have its form: a damaged state counts as missing.
  const auto document = json::tryParseDocument(*bytes);
  if (!document) return Response();
  // Made on the first entry met: a state without mixes or commands costs no digest per tab.
  std::unordered_map<std::string, std::string, TextHash, std::equal_to<>> numbers;
  bool numbered = false;
  const auto numberOf = [&](std::string_view id) -> std::optional<std::string> {
    if (!numbered) {
      numbered = true;
      numbers.reserve(tabs.size());
      for (const Tab& tab : tabs) numbers.try_emplace(tabID(profile, tab.id), decimal(tab.id));
    }
    const auto found = numbers.find(id);
    if (found == numbers.end()) return std::nullopt;
    return found->second;
  };
  State state;
  try {
    state = bridge::internal::readStateSelecting(*document, numberOf);
  } catch (const std::exception&) {
    return Response();
  }
  const platform::Date now = platform::now();
  if (!Mailbox::isFresh(state.date, now, lifetime)) return Response();

  Response answer(true, std::move(state.mixes));
  std::erase_if(state.commands, [&](const auto& entry) { return !Mailbox::isFresh(entry.second.date, now, lifetime); });
  answer.commands = std::move(state.commands);
  return answer;
}

}  // namespace ovra

#include <charconv>
#include <unordered_map>
#include <unordered_set>

#include "bridge/browser_extension_bridge.h"
#include "bridge/internal/record_reader.h"
#include "bridge/internal/tab_cleaning.h"
#include "bridge/json_coding.h"
#include "bridge/mailbox_file.h"
#include "json/reader.h"
#include "platform/abandoned_temporaries.h"
#include "platform/file_system.h"

namespace ovra {
namespace {

using bridge_internal::isFresh;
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
  if (!directory_ || report.version != formatVersion || report.tabs.size() > kMaxTabs) return Response();

  const std::string profileName = profile ? profile->string() : "default";

  std::unordered_set<std::int64_t> seenIDs;
  seenIDs.reserve(report.tabs.size() * 2);
  std::vector<Tab> tabs;
  tabs.reserve(report.tabs.size());
  for (const Tab& tab : report.tabs) {
    if (auto cleaned = bridge_internal::cleanTab(tab, seenIDs)) tabs.push_back(std::move(*cleaned));
  }

  const std::filesystem::path file = *directory_ / bridge_internal::profileFileName(profileName);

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
      tabs.push_back(bridge_internal::idleForm(std::move(tab)));
      ++carried;
    }
  }

  // Once in a while, clear what killed exchanges left: only temporaries of profile report files.
  if (profileSweep_.due()) {
    platform::removeAbandonedTemporaries(
        *directory_, [](std::string_view target) { return bridge_internal::profileOfFileName(target).has_value(); });
  }

  Report stored;
  stored.date = platform::now();
  stored.version = formatVersion;
  stored.tabs = std::move(tabs);
  platform::fileSystem().replaceAtomically(file, json::encode(stored), platform::kPrivateFileMode);

  return response(stored.tabs, profileName);
}

BrowserExtensionBridge::Response BrowserExtensionBridge::response(const std::vector<Tab>& tabs,
                                                                  const std::string& profile) const {
  if (!directory_) return Response();
  auto bytes = bridge_internal::readMailboxFile(*directory_ / bridge_internal::kStateFileName);
  if (!bytes) return Response();

  // The state is read straight from its parsed form rather than decoded into maps first: every
  // entry must still have its form (a damaged state counts as missing), but only this
  // profile's entries are kept, which spares building two maps of every tab the application
  // mixes.  Duplicate names resolve to the first, as in every decoder.
  const auto document = json::tryParseDocument(*bytes);
  if (!document) return Response();
  try {
    const auto state = json::readObject(*document);
    const double date = json::readDate(json::requiredMember(state, "date"));
    const auto mixes = json::readObject(json::requiredMember(state, "mixes"));
    const auto commands = json::readObject(json::requiredMember(state, "commands"));
    // A stale state and a damaged one both give the inactive answer: no need to look further.
    if (!isFresh(date, platform::now(), lifetime)) return Response();

    // The state is keyed by tab identifier, the answer by tab number.
    struct Wanted {
      std::string number;
      bool mixSeen = false;
      bool commandSeen = false;
    };
    std::unordered_map<std::string, Wanted, TextHash, std::equal_to<>> wanted;
    if (mixes.size() > 0 || commands.size() > 0) {
      wanted.reserve(tabs.size());
      for (const Tab& tab : tabs) wanted.try_emplace(tabID(profile, tab.id), Wanted{decimal(tab.id)});
    }

    Response answer(true);
    for (const auto member : mixes) {
      const Mix mix = bridge_internal::readMix(member.value);
      auto found = wanted.find(member.key);
      if (found == wanted.end() || found->second.mixSeen) continue;
      found->second.mixSeen = true;
      answer.mixes.emplace(found->second.number, mix);
    }
    for (const auto member : commands) {
      const Command command = bridge_internal::readCommand(member.value);
      auto found = wanted.find(member.key);
      if (found == wanted.end() || found->second.commandSeen) continue;
      found->second.commandSeen = true;
      if (isFresh(command.date, platform::now(), lifetime)) answer.commands.emplace(found->second.number, command);
    }
    return answer;
  } catch (const std::exception&) {
    return Response();
  }
}

}  // namespace ovra

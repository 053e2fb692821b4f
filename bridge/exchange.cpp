#include <algorithm>
#include <charconv>
#include <unordered_set>

#include "bridge/browser_extension_bridge.h"
#include "bridge/internal/record_reader.h"
#include "bridge/internal/tab_cleaning.h"
#include "bridge/internal/tab_identifier.h"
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

// The tabs of the profile's previous report that `keep` picks (in stored order), when its file
// holds a fresh, dated report; nothing when there is none.  The report is read straight from its
// parsed form: all of it must still have its form (one damaged tab and there is no previous report
// at all), but only the tabs kept are copied out, which spares decoding the tabs the browser has
// just reported again.  `keep` sees every tab, and may see some before a later one turns out
// damaged.
template <typename Keep>
std::optional<std::vector<Tab>> previousTabs(const std::filesystem::path& file, Keep keep) {
  const auto bytes = bridge_internal::readMailboxFile(file);
  if (!bytes) return std::nullopt;
  const auto document = json::tryParseDocument(*bytes);
  if (!document) return std::nullopt;
  try {
    const auto report = json::readObject(*document);
    const auto date = json::readOptionalDate(report, "date");
    (void)json::readInt64(json::requiredMember(report, "version"));
    const auto items = json::readArray(json::requiredMember(report, "tabs"));
    json::checkOptionalInt64List(report, "openTabIDs");
    json::checkOptionalInt64List(report, "closedTabIDs");
    if (!date || !isFresh(*date, platform::now(), bridge_internal::kProfileReportWindow)) return std::nullopt;
    std::vector<Tab> kept;
    Tab tab;  // its strings keep their buffers from tab to tab
    for (const auto item : items) {
      bridge_internal::readTab(item, tab);
      if (keep(tab)) kept.push_back(tab);
    }
    return kept;
  } catch (const std::exception&) {
    return std::nullopt;
  }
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

  // A report that says nothing new only polls: the stored file keeps its bytes and its date,
  // so that the profile does not look live merely because it asks.
  const bool polling = tabs.empty() && !openIDs && closedIDs.empty();
  const std::size_t room = kMaxTabs - tabs.size();
  std::size_t carried = 0;
  auto previous = previousTabs(file, [&](const Tab& tab) {
    if (polling) return true;
    if (carried == room) return false;
    if (openIDs && !openIDs->contains(tab.id)) return false;
    if (closedIDs.contains(tab.id) || seenIDs.contains(tab.id)) return false;
    ++carried;
    return true;
  });
  if (previous) {
    if (polling) return response(*previous, profileName);
    // Only the extension knows what a tab it did not mention is doing now.
    for (Tab& tab : *previous) tabs.push_back(bridge_internal::idleForm(std::move(tab)));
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

    // The state is keyed by tab identifier, the answer by tab number: the identifiers of the
    // tabs, sorted, to look the state's names up in.
    struct Wanted {
      bridge_internal::TabIDText id;
      std::int64_t tab = 0;
      bool mixSeen = false;
      bool commandSeen = false;
    };
    std::vector<Wanted> wanted;
    if (mixes.size() > 0 || commands.size() > 0) {
      wanted.reserve(tabs.size());
      for (const Tab& tab : tabs) wanted.push_back({bridge_internal::tabIDText(profile, tab.id), tab.id});
      std::ranges::sort(wanted, {}, [](const Wanted& entry) { return bridge_internal::view(entry.id); });
    }
    // Of tabs that share a number (a damaged file may hold them), the first one answers.
    const auto find = [&wanted](std::string_view name) -> Wanted* {
      if (name.size() != bridge_internal::kTabIDLength) return nullptr;
      const auto found = std::ranges::lower_bound(wanted, name, {},
                                                  [](const Wanted& entry) { return bridge_internal::view(entry.id); });
      return found != wanted.end() && bridge_internal::view(found->id) == name ? &*found : nullptr;
    };

    Response answer(true);
    answer.mixes.reserve(std::min(wanted.size(), mixes.size()));
    answer.commands.reserve(std::min(wanted.size(), commands.size()));
    for (const auto member : mixes) {
      const Mix mix = bridge_internal::readMix(member.value);
      Wanted* found = find(member.key);
      if (found == nullptr || found->mixSeen) continue;
      found->mixSeen = true;
      answer.mixes.emplace(decimal(found->tab), mix);
    }
    for (const auto member : commands) {
      const Command command = bridge_internal::readCommand(member.value);
      Wanted* found = find(member.key);
      if (found == nullptr || found->commandSeen) continue;
      found->commandSeen = true;
      if (isFresh(command.date, platform::now(), lifetime)) answer.commands.emplace(decimal(found->tab), command);
    }
    return answer;
  } catch (const std::exception&) {
    return Response();
  }
}

}  // namespace ovra

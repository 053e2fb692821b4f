#include <algorithm>
#include <charconv>
#include <cstring>

#include "bridge/browser_extension_bridge.h"
#include "bridge/internal/record_reader.h"
#include "bridge/internal/tab_cleaning.h"
#include "bridge/internal/tab_identifier.h"
#include "bridge/mailbox.h"
#include "json/reader.h"
#include "platform/clock.h"

namespace ovra {
namespace {

using Tab = BrowserExtensionBridge::Tab;
using bridge::internal::TabNumberSet;

constexpr std::size_t kMaxTabs = BrowserExtensionBridge::maxReportedTabs;
constexpr std::size_t kMaxTabIDList = BrowserExtensionBridge::maxTabIDList;

std::string decimal(std::int64_t value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// The tabs of the profile's previous report that `keep` picks (in stored order), when its file
// holds a fresh, dated report; nothing when there is none (as Mailbox::previousReport).  The
// report is read straight from its parsed form: all of it must still have its form (one damaged
// tab and there is no previous report at all), but only the tabs kept are copied out, which spares
// copying the tabs the browser has just reported again.  `keep` sees every tab, and may see some
// before a later one turns out damaged.
template <typename Keep>
std::optional<std::vector<Tab>> previousTabs(const Mailbox& mailbox, std::string_view profile, Keep keep) {
  using Bridge = BrowserExtensionBridge;
  const auto bytes = mailbox.read(mailbox.profileFile(profile));
  if (!bytes) return std::nullopt;
  const auto document = json::tryParseDocument(*bytes, bytes->capacity());
  if (!document) return std::nullopt;
  try {
    const auto header = bridge::internal::readRecordExcept<Bridge::Report>(*document, "tabs");
    const auto items = json::readArray(json::requiredMember(json::readObject(*document), "tabs"));
    if (!header.date || !Mailbox::isFresh(*header.date, platform::now(), Mailbox::profileReportWindow)) {
      return std::nullopt;
    }
    std::vector<Tab> kept;
    Tab tab;  // its strings keep their buffers from tab to tab
    for (const auto item : items) {
      bridge::internal::readRecordInto(item, tab);
      if (keep(tab)) kept.push_back(tab);
    }
    return kept;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The tabs' numbers under their identifiers, in a table of fixed slots sized once: the state's
// names are looked up among them without a string or a node per tab.  An identifier's digits are
// a digest's, so eight of them are hash enough.
class TabNumbers {
 public:
  TabNumbers(const std::vector<Tab>& tabs, std::string_view profile) {
    std::size_t size = 16;
    while (size < 2 * tabs.size()) size *= 2;
    slots_.resize(size);
    mask_ = size - 1;
    for (const Tab& tab : tabs) {
      const auto id = bridge::internal::tabIDText(profile, tab.id);
      Slot& slot = slots_[indexOf(bridge::internal::view(id))];
      if (!slot.used) slot = {id, tab.id, true};
    }
  }

  [[nodiscard]] const std::int64_t* find(std::string_view id) const {
    if (id.size() != bridge::internal::kTabIDLength) return nullptr;
    const Slot& slot = slots_[indexOf(id)];
    return slot.used ? &slot.tab : nullptr;
  }

 private:
  struct Slot {
    bridge::internal::TabIDText id{};
    std::int64_t tab = 0;
    bool used = false;
  };

  // The slot that holds `id`, or the free one where it would go.  Half the slots at least stay
  // free, so the probing ends.
  [[nodiscard]] std::size_t indexOf(std::string_view id) const {
    std::uint64_t word = 0;
    std::memcpy(&word, id.data() + id.size() - sizeof word, sizeof word);
    for (std::size_t at = (word * 0x9E3779B97F4A7C15ULL) >> 32;; ++at) {
      const Slot& slot = slots_[at & mask_];
      if (!slot.used || bridge::internal::view(slot.id) == id) return at & mask_;
    }
  }

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
};

}  // namespace

BrowserExtensionBridge::Response BrowserExtensionBridge::exchange(const Report& report,
                                                                  std::optional<Uuid> profile) const {
  if (!mailbox_ || report.version != formatVersion || report.tabs.size() > kMaxTabs) return Response();

  const std::string profileName = profile ? profile->string() : "default";

  TabNumberSet seenIDs(report.tabs.size());
  std::vector<Tab> tabs;
  tabs.reserve(report.tabs.size());
  for (const Tab& tab : report.tabs) {
    if (auto cleaned = bridge::internal::cleanTab(tab, seenIDs)) tabs.push_back(std::move(*cleaned));
  }

  std::optional<TabNumberSet> openIDs;
  if (report.openTabIDs && report.openTabIDs->size() <= kMaxTabIDList) {
    openIDs.emplace(report.openTabIDs->size());
    for (const std::int64_t id : *report.openTabIDs) openIDs->insert(id);
  }
  TabNumberSet closedIDs;
  if (report.closedTabIDs) {
    const auto& closed = *report.closedTabIDs;
    const std::size_t used = std::min(closed.size(), kMaxTabIDList);
    closedIDs = TabNumberSet(used);
    for (std::size_t i = 0; i < used; ++i) closedIDs.insert(closed[i]);
  }

  // A report that says nothing new only polls: the stored file keeps its bytes and its date,
  // so that the profile does not look live merely because it asks.
  const bool polling = tabs.empty() && !openIDs && closedIDs.empty();
  const std::size_t room = kMaxTabs - tabs.size();
  std::size_t carried = 0;
  auto previous = previousTabs(*mailbox_, profileName, [&](const Tab& tab) {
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
    for (Tab& tab : *previous) tabs.push_back(bridge::internal::idleForm(std::move(tab)));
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
  const auto document = json::tryParseDocument(*bytes, bytes->capacity());
  if (!document) return Response();
  // Made on the first entry met: a state without mixes or commands costs no digest per tab.
  std::optional<TabNumbers> numbers;
  const auto numberOf = [&](std::string_view id) -> std::optional<std::string> {
    if (!numbers) numbers.emplace(tabs, profile);
    const std::int64_t* number = numbers->find(id);
    if (number == nullptr) return std::nullopt;
    return decimal(*number);
  };
  State state;
  try {
    state = bridge::internal::readStateSelecting(*document, numberOf, tabs.size());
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

#include <algorithm>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "bridge/browser_extension_bridge.h"
#include "bridge/internal/record_reader.h"
#include "bridge/internal/tab_cleaning.h"
#include "bridge/internal/tab_identifier.h"
#include "bridge/mailbox.h"
#include "json/reader.h"
#include "platform/clock.h"
#include "platform/process.h"

namespace ovra {
namespace {

using Entries = std::vector<BrowserExtensionBridge::InventoryEntry>;

// Below this many profile files more threads cost more than they save on a busy machine, where a
// started thread waits for a processor (measured with 100 tabs a file: 256 files 24 -> 16 ms,
// 32 files 2.1 -> 4.3 ms, on eight processors running fifteen jobs).
constexpr std::size_t kFilesForParallelDecoding = 64;
// Nor with fewer processors than this to run on: on two, 256 files took 12 ms of wall time on
// one thread and on two, but 12 ms of processor time against 19, the threads' start, their
// parsers and the merge of their parts.
constexpr std::size_t kProcessorsForParallelDecoding = 4;
// More threads than this gain nothing measurable: the listing, the reading and the merge of the
// parts stay on one thread, and the machine is shared with the browsers and the application.
constexpr std::size_t kMaxDecodingThreads = 4;

// The result's first reservation is a guess from the first report; a mailbox of many large
// reports beyond this many tabs grows by doubling instead.
constexpr std::size_t kMostEntriesGuessed = std::size_t{1} << 16;

// A profile report file that counts: its tabs, not yet taken (they live in the thread's parser
// until its next document), and whether the profile is live.  Nothing when the file does not
// count: unreadable, damaged, of another version, undated or too old.
struct CountedReport {
  simdjson::dom::array tabs;
  bool live = false;
};

std::optional<CountedReport> countedReport(const Mailbox& mailbox, const Mailbox::ProfileFile& file, platform::Date now,
                                           bool retainIdleTabs) {
  using Bridge = BrowserExtensionBridge;
  const auto bytes = mailbox.read(mailbox.directory() / file.name);
  if (!bytes) return std::nullopt;
  const auto document = json::tryParseDocument(*bytes);
  if (!document) return std::nullopt;
  try {
    // Every member of the report's form but its tabs, and then the tabs, each as it is taken.
    const auto header = bridge::internal::readRecordExcept<Bridge::Report>(*document, "tabs");
    const auto tabs = json::readArray(json::requiredMember(json::readObject(*document), "tabs"));
    const auto& date = header.date;
    if (header.version != Bridge::formatVersion || !date) return std::nullopt;

    const bool live = Mailbox::isFresh(*date, now, Bridge::lifetime);
    if (!live && !(retainIdleTabs && tabs.size() > 0 && Mailbox::isFresh(*date, now, Mailbox::profileReportWindow))) {
      return std::nullopt;
    }
    return CountedReport{tabs, live};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Takes one tab of a counted report into `entry`, whose strings keep their buffers.
void takeTab(simdjson::dom::element item, const Mailbox::ProfileFile& file, bool live,
             BrowserExtensionBridge::InventoryEntry& entry) {
  bridge::internal::readRecordInto(item, entry.tab);
  if (!live) entry.tab = bridge::internal::idleForm(std::move(entry.tab));
  entry.id.assign(bridge::internal::view(bridge::internal::tabIDText(file.profile, entry.tab.id)));
  entry.profile.assign(file.profile);
  entry.live = live;
}

// The tabs of one profile's report appended to `result`, when the report counts; whether it
// counted.  Each report goes straight from its parsed form into the result, without a decoded copy
// of its tabs in between: with thousands of tabs, the copies and their allocations cost more than
// the reading.  A report is checked whole before any of its tabs is taken, and one that turns out
// damaged midway takes back what it added.
bool appendProfile(const Mailbox& mailbox, const Mailbox::ProfileFile& file, platform::Date now, bool retainIdleTabs,
                   std::size_t filesAfter, Entries& result) {
  const auto report = countedReport(mailbox, file, now, retainIdleTabs);
  if (!report) return false;
  const std::size_t mark = result.size();
  try {
    // Room for twice the tabs the files left would hold were each like this one, taken at once.
    // Grown by doubling from small, the result left its earlier buffers free in the heap; when the
    // caller freed the result, the heap's free top then exceeded glibc's trim threshold (twice the
    // largest block it has mapped and freed), was handed back to the system, and every call
    // faulted all its pages in again: at 256 profiles of 100 tabs about 4,000 faults and 50 to
    // 90 ms a call, against 40 and 11 ms.  A result block larger than its entries' strings keeps
    // the freed heap under that threshold.  Past the guess it still grows by doubling, not to
    // each report's exact need, which would copy the result once per file.
    const std::size_t needed = mark + report->tabs.size();
    if (needed > result.capacity()) {
      const std::size_t likely = std::min(needed + filesAfter * report->tabs.size(), kMostEntriesGuessed);
      result.reserve(std::max({needed, 2 * result.capacity(), 2 * likely}));
    }
    for (const auto item : report->tabs) takeTab(item, file, report->live, result.emplace_back());
    return true;
  } catch (const std::exception&) {
    result.erase(result.begin() + static_cast<std::ptrdiff_t>(mark), result.end());
    return false;
  }
}

}  // namespace

std::optional<std::vector<BrowserExtensionBridge::InventoryEntry>> BrowserExtensionBridge::inventory(
    bool retainIdleTabs) const {
  if (!mailbox_) return std::nullopt;
  const auto listed = mailbox_->profileFiles();
  if (!listed) return std::nullopt;
  const auto& files = *listed;
  // One instant for the whole walk, so that every part judges freshness alike.
  const platform::Date now = platform::now();
  const auto appendFiles = [&](std::size_t begin, std::size_t end, Entries& part) {
    bool counted = false;
    for (std::size_t i = begin; i < end; ++i)
      counted |= appendProfile(*mailbox_, files[i], now, retainIdleTabs, end - i - 1, part);
    return counted;
  };

  const std::size_t processors = files.size() < kFilesForParallelDecoding ? 1 : platform::usableProcessors();
  const std::size_t threads =
      processors < kProcessorsForParallelDecoding ? 1 : std::min(processors, kMaxDecodingThreads);
  if (threads == 1) {
    Entries result;
    if (!appendFiles(0, files.size(), result)) return std::nullopt;
    return result;
  }

  // Contiguous shares of the files, merged in listing order.  The caller's thread decodes the
  // first share and waits for the rest, so the call stays synchronous; a share whose thread cannot
  // be started is decoded here as well.
  std::vector<Entries> parts(threads);
  std::vector<char> counted(threads, 0);
  const auto share = [&](std::size_t part) {
    const std::size_t begin = files.size() * part / threads;
    const std::size_t end = files.size() * (part + 1) / threads;
    counted[part] = appendFiles(begin, end, parts[part]) ? 1 : 0;
  };
  std::vector<std::thread> workers;
  std::vector<std::size_t> inlineParts{0};
  for (std::size_t part = 1; part < threads; ++part) {
    try {
      workers.emplace_back(share, part);
    } catch (const std::system_error&) {
      inlineParts.push_back(part);
    }
  }
  for (const std::size_t part : inlineParts) share(part);
  for (auto& worker : workers) worker.join();

  if (std::ranges::find(counted, 1) == counted.end()) return std::nullopt;
  std::size_t total = 0;
  for (const auto& part : parts) total += part.size();
  Entries result = std::move(parts.front());
  result.reserve(total);
  for (auto part = parts.begin() + 1; part != parts.end(); ++part) std::ranges::move(*part, std::back_inserter(result));
  return result;
}

bool BrowserExtensionBridge::inventory(bool retainIdleTabs,
                                       const std::function<void(const InventoryEntry&)>& visit) const {
  if (!mailbox_) return false;
  const auto files = mailbox_->profileFiles();
  if (!files) return false;
  const platform::Date now = platform::now();
  bool counted = false;
  // Reused from profile to profile: the entries' strings keep their buffers, so that once the
  // largest profile has been taken, taking a tab allocates nothing.
  std::vector<InventoryEntry> taken;
  for (const auto& file : *files) {
    const auto report = countedReport(*mailbox_, file, now, retainIdleTabs);
    if (!report) continue;
    // The whole report is read before any of its tabs is handed out, so that a report damaged
    // midway gives none.
    std::size_t count = 0;
    // Sized once for the report, not grown entry by entry: each growth moves every entry taken.
    if (taken.size() < report->tabs.size()) taken.resize(report->tabs.size());
    try {
      for (const auto item : report->tabs) {
        if (count == taken.size()) taken.emplace_back();
        takeTab(item, file, report->live, taken[count]);
        ++count;
      }
    } catch (const std::exception&) {
      continue;
    }
    counted = true;
    for (std::size_t i = 0; i < count; ++i) visit(taken[i]);
  }
  return counted;
}

}  // namespace ovra

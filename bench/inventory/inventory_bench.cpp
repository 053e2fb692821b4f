// The inventory against the least work any inventory must do: list the mailbox, ask each
// profile file's size and read it whole.  Target: the inventory within 2x of that, at 32 and at
// 256 profiles alike (its cost proportional to the work).
//
// An inventory of 3,200 tabs returns about 2 MB of tabs and strings, which glibc hands back to
// the system at the end of every call, so each call faults its pages in again; where page
// faults are dear (virtual machines) that dominates.  A long-running application keeps its
// heap; to measure that case run with
//   GLIBC_TUNABLES=glibc.malloc.trim_threshold=268435456:glibc.malloc.mmap_threshold=33554432

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <utility>

#include "bridge/browser_extension_bridge.h"
#include "bench/support/ratio_reporter.h"
#include "bridge/json_coding.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/uuid.h"
#include "tests/support/temporary_directory.h"

namespace {

using ovra::BrowserExtensionBridge;
using ovra::platform::Date;

constexpr int kTabsPerProfile = 100;
constexpr Date kNow = 725760000;
constexpr std::uint64_t kMaxFileBytes = 4'194'304;

// Live profiles of 100 tabs each, with titles and addresses of everyday length, beside the
// state file.
struct Mailbox {
  explicit Mailbox(int profiles) {
    for (int p = 0; p < profiles; ++p) {
      BrowserExtensionBridge::Report report;
      report.date = kNow - 1;
      for (int t = 0; t < kTabsPerProfile; ++t) {
        BrowserExtensionBridge::Tab tab;
        tab.id = 1000 + t;
        tab.playing = t % 7 == 0;
        tab.url = "https://www.example.com/articles/2024/" + std::to_string(t) + "/a-longer-path-segment";
        tab.title = "An everyday page title, number " + std::to_string(t) + " — with a dash";
        if (t % 3 == 0) tab.spatialized = true;
        report.tabs.push_back(std::move(tab));
      }
      ovra::testing::writeFile(directory / ("profile-" + ovra::Uuid::random().string() + ".json"),
                               ovra::json::encode(report));
    }
    ovra::testing::writeFile(directory / "mix.json", R"({"date":725760000,"mixes":{},"commands":{}})");
  }
  ovra::testing::TemporaryDirectory directory;
};

Mailbox& mailbox(std::int64_t profiles) {
  static std::map<std::int64_t, std::unique_ptr<Mailbox>> instances;
  auto& instance = instances[profiles];
  if (!instance) instance = std::make_unique<Mailbox>(static_cast<int>(profiles));
  return *instance;
}

void BM_ListAndRead(benchmark::State& state) {
  auto& fs = ovra::platform::fileSystem();
  const auto profiles = state.range(0);
  const auto& directory = mailbox(profiles).directory.path();
  for (auto _ : state) {
    std::size_t bytes = 0;
    const auto names = fs.listDirectory(directory);
    for (const auto& name : *names) {
      if (!name.starts_with("profile-")) continue;
      const auto size = fs.fileSize(directory / name);
      if (!size || *size > kMaxFileBytes) continue;
      if (auto content = fs.readFile(directory / name, kMaxFileBytes)) bytes += content->size();
    }
    benchmark::DoNotOptimize(bytes);
    state.counters["bytes"] = static_cast<double>(bytes);
  }
  state.SetItemsProcessed(state.iterations() * profiles * kTabsPerProfile);
}
BENCHMARK(BM_ListAndRead)->Arg(32)->Arg(256)->Unit(benchmark::kMicrosecond);

// The listing and reading plus decoding every report: what is left between this and the
// inventory is the tab identifiers and the result list.
void BM_ListReadAndDecode(benchmark::State& state) {
  auto& fs = ovra::platform::fileSystem();
  const auto profiles = state.range(0);
  const auto& directory = mailbox(profiles).directory.path();
  for (auto _ : state) {
    std::size_t tabs = 0;
    const auto names = fs.listDirectory(directory);
    for (const auto& name : *names) {
      if (!name.starts_with("profile-")) continue;
      const auto size = fs.fileSize(directory / name);
      if (!size || *size > kMaxFileBytes) continue;
      const auto content = fs.readFile(directory / name, kMaxFileBytes);
      if (!content) continue;
      if (auto report = ovra::json::tryDecodeReport(*content)) tabs += report->tabs.size();
    }
    benchmark::DoNotOptimize(tabs);
  }
  state.SetItemsProcessed(state.iterations() * profiles * kTabsPerProfile);
}
BENCHMARK(BM_ListReadAndDecode)->Arg(32)->Arg(256)->Unit(benchmark::kMicrosecond);

void BM_Inventory(benchmark::State& state) {
  ovra::platform::ManualClock clock(kNow);
  ovra::platform::ScopedClock scoped(clock);
  const auto profiles = state.range(0);
  BrowserExtensionBridge bridge(mailbox(profiles).directory.path());
  const bool retainIdleTabs = state.range(1) != 0;
  for (auto _ : state) {
    auto tabs = bridge.inventory(retainIdleTabs);
    if (!tabs || std::cmp_not_equal(tabs->size(), profiles * kTabsPerProfile)) state.SkipWithError("wrong inventory");
    benchmark::DoNotOptimize(tabs);
  }
  state.SetItemsProcessed(state.iterations() * profiles * kTabsPerProfile);
}
BENCHMARK(BM_Inventory)->ArgsProduct({{32, 256}, {0, 1}})->Unit(benchmark::kMicrosecond);

// The tool's "tabs --json" less its start-up belongs beside these once the tool learns each
// entry's profile from the inventory's own walk; until then it would measure a search.

}  // namespace

int main(int argc, char** argv) {
  return ovra::bench::runWithRatios(
      argc, argv,
      {{"inventory / listing and reading, 32 x 100", "BM_Inventory/32/0", "BM_ListAndRead/32", 2.0},
       {"inventory / listing and reading, 256 x 100", "BM_Inventory/256/0", "BM_ListAndRead/256", 2.0},
       {"inventory with idle tabs / listing and reading, 256 x 100", "BM_Inventory/256/1", "BM_ListAndRead/256",
        2.0}});
}

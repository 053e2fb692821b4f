// The inventory against the least work any inventory must do: list the mailbox, ask each
// profile file's size and read it whole.  Target: the inventory within 2x of that.
//
// An inventory of 3,200 tabs returns about 2 MB of tabs and strings, which glibc hands back to
// the system at the end of every call, so each call faults its pages in again; where page
// faults are dear (virtual machines) that dominates.  A long-running application keeps its
// heap; to measure that case run with
//   GLIBC_TUNABLES=glibc.malloc.trim_threshold=268435456:glibc.malloc.mmap_threshold=33554432

#include <benchmark/benchmark.h>

#include <memory>

#include "bridge/browser_extension_bridge.h"
#include "bridge/json_coding.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/uuid.h"
#include "tests/support/temporary_directory.h"

namespace {

using ovra::BrowserExtensionBridge;
using ovra::platform::Date;

constexpr int kProfiles = 32;
constexpr int kTabsPerProfile = 100;
constexpr Date kNow = 725760000;
constexpr std::uint64_t kMaxFileBytes = 4'194'304;

// 32 live profiles of 100 tabs each, with titles and addresses of everyday length, beside the
// state file.
struct Mailbox {
  Mailbox() {
    for (int p = 0; p < kProfiles; ++p) {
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

Mailbox& mailbox() {
  static Mailbox instance;
  return instance;
}

void BM_ListAndRead(benchmark::State& state) {
  auto& fs = ovra::platform::fileSystem();
  const auto& directory = mailbox().directory.path();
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
  state.SetItemsProcessed(state.iterations() * kProfiles * kTabsPerProfile);
}
BENCHMARK(BM_ListAndRead)->Unit(benchmark::kMicrosecond);

// The listing and reading plus decoding every report: what is left between this and the
// inventory is the tab identifiers and the result list.
void BM_ListReadAndDecode(benchmark::State& state) {
  auto& fs = ovra::platform::fileSystem();
  const auto& directory = mailbox().directory.path();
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
  state.SetItemsProcessed(state.iterations() * kProfiles * kTabsPerProfile);
}
BENCHMARK(BM_ListReadAndDecode)->Unit(benchmark::kMicrosecond);

void BM_Inventory(benchmark::State& state) {
  ovra::platform::ManualClock clock(kNow);
  ovra::platform::ScopedClock scoped(clock);
  BrowserExtensionBridge bridge(mailbox().directory.path());
  const bool retainIdleTabs = state.range(0) != 0;
  for (auto _ : state) {
    auto tabs = bridge.inventory(retainIdleTabs);
    if (!tabs || tabs->size() != kProfiles * kTabsPerProfile) state.SkipWithError("wrong inventory");
    benchmark::DoNotOptimize(tabs);
  }
  state.SetItemsProcessed(state.iterations() * kProfiles * kTabsPerProfile);
}
BENCHMARK(BM_Inventory)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

// The inventory against the least work any inventory must do: list the mailbox, ask each
// profile file's size and read it whole.  Target: the inventory within 2x of that, at 32 and at
// 256 profiles alike (its cost proportional to the work).
//
// An inventory of 3,200 tabs returns about 2 MB of tabs and strings, which glibc hands back to
// the system at the end of every call, so each call faults its pages in again; where page
// faults are dear (virtual machines) that dominates.  A long-running application keeps its
// heap; to measure that case run with
//   GLIBC_TUNABLES=glibc.malloc.trim_threshold=268435456:glibc.malloc.mmap_threshold=33554432

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench/support/ratio_reporter.h"
#include "bridge/browser_extension_bridge.h"
#include "bridge/json_coding.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/uuid.h"
#include "tests/support/mailbox_path.h"
#include "tests/support/temporary_directory.h"

extern char** environ;

namespace {

using ovra::BrowserExtensionBridge;
using ovra::platform::Date;

constexpr int kTabsPerProfile = 100;
constexpr Date kNow = 725760000;
constexpr std::uint64_t kMaxFileBytes = 4'194'304;
constexpr std::string_view kBrowser = "com.google.Chrome";

// Live profiles of 100 tabs each, with titles and addresses of everyday length, beside the
// state file: one browser's mailbox below a home of its own, where the tool finds it too.
struct Mailbox {
  explicit Mailbox(int profiles) {
    std::filesystem::create_directories(directory);
    for (int p = 0; p < profiles; ++p) names.push_back("profile-" + ovra::Uuid::random().string() + ".json");
    write(kNow - 1);
  }
  // Every profile's report again, dated `date`: the tool runs on the real clock, so its mailbox
  // is made fresh before each run.
  void write(Date date) const {
    for (const auto& name : names) {
      BrowserExtensionBridge::Report report;
      report.date = date;
      for (int t = 0; t < kTabsPerProfile; ++t) {
        BrowserExtensionBridge::Tab tab;
        tab.id = 1000 + t;
        tab.playing = t % 7 == 0;
        tab.url = "https://www.example.com/articles/2024/" + std::to_string(t) + "/a-longer-path-segment";
        tab.title = "An everyday page title, number " + std::to_string(t) + " — with a dash";
        if (t % 3 == 0) tab.spatialized = true;
        report.tabs.push_back(std::move(tab));
      }
      ovra::testing::writeFile(directory / name, ovra::bridge::encode(report));
    }
    ovra::testing::writeFile(directory / "mix.json", R"({"date":725760000,"mixes":{},"commands":{}})");
  }
  ovra::testing::TemporaryDirectory home;
  std::filesystem::path directory = ovra::testing::mailboxBelow(home.path(), kBrowser);
  std::vector<std::string> names;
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
  const auto& directory = mailbox(profiles).directory;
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
BENCHMARK(BM_ListAndRead)->Arg(32)->Arg(256)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMicrosecond);

// The listing and reading plus decoding every report: what is left between this and the
// inventory is the tab identifiers and the result list.
void BM_ListReadAndDecode(benchmark::State& state) {
  auto& fs = ovra::platform::fileSystem();
  const auto profiles = state.range(0);
  const auto& directory = mailbox(profiles).directory;
  for (auto _ : state) {
    std::size_t tabs = 0;
    const auto names = fs.listDirectory(directory);
    for (const auto& name : *names) {
      if (!name.starts_with("profile-")) continue;
      const auto size = fs.fileSize(directory / name);
      if (!size || *size > kMaxFileBytes) continue;
      const auto content = fs.readFile(directory / name, kMaxFileBytes);
      if (!content) continue;
      if (auto report = ovra::bridge::tryDecodeReport(*content)) tabs += report->tabs.size();
    }
    benchmark::DoNotOptimize(tabs);
  }
  state.SetItemsProcessed(state.iterations() * profiles * kTabsPerProfile);
}
BENCHMARK(BM_ListReadAndDecode)
    ->Arg(32)
    ->Arg(256)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// The inventory decodes on more threads once there are enough files: CPU time is the process's.
void BM_Inventory(benchmark::State& state) {
  ovra::platform::ManualClock clock(kNow);
  ovra::platform::ScopedClock scoped(clock);
  const auto profiles = state.range(0);
  BrowserExtensionBridge bridge(mailbox(profiles).directory);
  const bool retainIdleTabs = state.range(1) != 0;
  for (auto _ : state) {
    auto tabs = bridge.inventory(retainIdleTabs);
    if (!tabs || std::cmp_not_equal(tabs->size(), profiles * kTabsPerProfile)) state.SkipWithError("wrong inventory");
    benchmark::DoNotOptimize(tabs);
  }
  state.SetItemsProcessed(state.iterations() * profiles * kTabsPerProfile);
}
BENCHMARK(BM_Inventory)
    ->ArgsProduct({{32, 256}, {0, 1}})
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

#ifdef OVRA_BENCH_TOOL
// One run of `ovra-bridge tabs --json` with HOME at `home`, its output thrown away: the wall time
// and the exit status.
std::pair<double, int> runTool(const std::filesystem::path& home) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> environment{"HOME=" + home.string()};
  for (char** variable = environ; *variable != nullptr; ++variable) {
    if (std::string_view(*variable).starts_with("HOME=")) continue;
    environment.emplace_back(*variable);
  }
  std::vector<char*> envp;
  for (auto& variable : environment) envp.push_back(variable.data());
  envp.push_back(nullptr);
  std::string program = OVRA_BENCH_TOOL;
  std::string tabs = "tabs";
  std::string json = "--json";
  char* argv[] = {program.data(), tabs.data(), json.data(), nullptr};

  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv, envp.data()) != 0) std::abort();
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  posix_spawn_file_actions_destroy(&actions);
  return {elapsed.count(), WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// The tool's inventory as a user meets it, less the tool's own start-up: each iteration runs it
// over the full mailbox and over an empty one, and counts the difference.
void BM_ToolTabsJson(benchmark::State& state) {
  static const Mailbox empty(0);
  const auto& full = mailbox(state.range(0));
  constexpr int kNothingReported = 3;
  for (auto _ : state) {
    full.write(ovra::platform::now() - 1);
    const auto [withTabs, listed] = runTool(full.home.path());
    const auto [without, none] = runTool(empty.home.path());
    if (listed != 0 || none != kNothingReported) {
      state.SkipWithError("the tool did not list the mailbox's tabs, or listed some from the empty one");
      break;
    }
    state.SetIterationTime(std::max(withTabs - without, 0.0));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0) * kTabsPerProfile);
}
BENCHMARK(BM_ToolTabsJson)->Arg(32)->Arg(256)->UseManualTime()->Unit(benchmark::kMicrosecond);
#endif

}  // namespace

int main(int argc, char** argv) {
  return ovra::bench::runWithRatios(
      argc, argv,
      {{"inventory / listing and reading, 32 x 100", "BM_Inventory/32/0/process_time/real_time",
        "BM_ListAndRead/32/process_time/real_time", 2.0},
       {"inventory / listing and reading, 256 x 100", "BM_Inventory/256/0/process_time/real_time",
        "BM_ListAndRead/256/process_time/real_time", 2.0},
       {"inventory with idle tabs / listing and reading, 256 x 100", "BM_Inventory/256/1/process_time/real_time",
        "BM_ListAndRead/256/process_time/real_time", 2.0},
       // The tool's CPU time is its child's, which the benchmark's thread does not see.
       {"ovra-bridge tabs --json less start-up / listing and reading, 32 x 100", "BM_ToolTabsJson/32/manual_time",
        "BM_ListAndRead/32/process_time/real_time", 2.0, false},
       {"ovra-bridge tabs --json less start-up / listing and reading, 256 x 100", "BM_ToolTabsJson/256/manual_time",
        "BM_ListAndRead/256/process_time/real_time", 2.0, false}});
}

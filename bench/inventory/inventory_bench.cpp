// The inventory, in the library and through `ovra-bridge tabs --json`, against the least work any
// inventory must do.  Two floors: listing the mailbox, asking each profile file's size and
// reading it whole; and the same plus one SHA-256 per tab identifier (the tab numbers found by a
// scan for their member name, nothing decoded).  The tool's floor also writes the tool's own
// output.  Targets: the inventory within 2x of the second floor, at 32 and at 256 profiles alike.
//
// An inventory of 3,200 tabs returns about 2 MB of tabs and strings, which glibc hands back to
// the system at the end of every call, so each call faults its pages in again; where page
// faults are dear (virtual machines) that dominates.  A long-running application keeps its
// heap; to measure that case run with
//   GLIBC_TUNABLES=glibc.malloc.trim_threshold=268435456:glibc.malloc.mmap_threshold=33554432

#include <fcntl.h>
#include <nettle/sha2.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
  void write(Date date) {
    written = date;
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
  Date written = 0;  // the date of every report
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

// One SHA-256 per tab of a report, as a tab identifier needs, the tab numbers found by a scan
// for their member name; the digests' leading bytes summed so that none is optimised away.
std::uint64_t hashTabIdentifiers(std::string_view profile, std::string_view report) {
  constexpr std::string_view kMember = R"("id":)";
  std::uint64_t sum = 0;
  for (auto at = report.find(kMember); at != std::string_view::npos; at = report.find(kMember, at)) {
    at += kMember.size();
    const auto end = report.find_first_not_of("-0123456789", at);
    const std::string_view number = report.substr(at, end - at);
    sha256_ctx context;
    sha256_init(&context);
    sha256_update(&context, profile.size(), reinterpret_cast<const std::uint8_t*>(profile.data()));
    sha256_update(&context, 1, reinterpret_cast<const std::uint8_t*>(":"));
    sha256_update(&context, number.size(), reinterpret_cast<const std::uint8_t*>(number.data()));
    std::uint8_t digest[16];
    sha256_digest(&context, sizeof digest, digest);
    sum += digest[0];
  }
  return sum;
}

// Listing, reading and one SHA-256 per tab identifier; what the tool writes, written to
// `output` when given.
std::uint64_t inventoryFloor(const std::filesystem::path& directory, std::string_view output = {}, int fd = -1) {
  auto& fs = ovra::platform::fileSystem();
  std::uint64_t sum = 0;
  const auto names = fs.listDirectory(directory);
  for (const auto& name : *names) {
    if (!name.starts_with("profile-") || !name.ends_with(".json")) continue;
    const auto size = fs.fileSize(directory / name);
    if (!size || *size > kMaxFileBytes) continue;
    const auto content = fs.readFile(directory / name, kMaxFileBytes);
    if (!content) continue;
    const std::string_view profile = std::string_view(name).substr(8, name.size() - 8 - 5);
    sum += hashTabIdentifiers(profile, *content);
  }
  for (std::size_t done = 0; done < output.size();) {
    const ssize_t written = ::write(fd, output.data() + done, output.size() - done);
    if (written <= 0) break;
    done += static_cast<std::size_t>(written);
  }
  return sum;
}

void BM_ListReadAndHash(benchmark::State& state) {
  const auto profiles = state.range(0);
  const auto& directory = mailbox(profiles).directory;
  for (auto _ : state) benchmark::DoNotOptimize(inventoryFloor(directory));
  state.SetItemsProcessed(state.iterations() * profiles * kTabsPerProfile);
}
BENCHMARK(BM_ListReadAndHash)->Arg(32)->Arg(256)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMicrosecond);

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
  const auto profiles = state.range(0);
  // Live: the tool's benchmarks, which may run in between, date the reports by the real clock.
  ovra::platform::ManualClock clock(mailbox(profiles).written + 1);
  ovra::platform::ScopedClock scoped(clock);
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

// The same entries handed out one at a time (what the tool takes), none of them kept: what is
// left between this and BM_Inventory is gathering them, their strings and their memory.
void BM_InventoryVisited(benchmark::State& state) {
  const auto profiles = state.range(0);
  ovra::platform::ManualClock clock(mailbox(profiles).written + 1);
  ovra::platform::ScopedClock scoped(clock);
  BrowserExtensionBridge bridge(mailbox(profiles).directory);
  for (auto _ : state) {
    std::size_t count = 0;
    std::size_t bytes = 0;
    const bool counted = bridge.inventory(false, [&](const BrowserExtensionBridge::InventoryEntry& entry) {
      ++count;
      bytes += entry.id.size() + entry.tab.url.size() + entry.tab.title.size();
    });
    if (!counted || std::cmp_not_equal(count, profiles * kTabsPerProfile)) state.SkipWithError("wrong inventory");
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(state.iterations() * profiles * kTabsPerProfile);
}
BENCHMARK(BM_InventoryVisited)
    ->Arg(32)
    ->Arg(256)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

#ifdef OVRA_BENCH_TOOL
struct ToolRun {
  double wallSeconds = 0;
  double cpuSeconds = 0;  // user + system
  long peakKiB = 0;
  int status = -1;
};

// One run of `ovra-bridge tabs --json` with HOME at `home` and its output to `output`.  With
// `peakMemoryReport`, run through peak_memory, which writes the tool's peak there (a child's own
// peak reads as this process's, whose mailboxes take tens of megabytes); its CPU time is then
// not known.
ToolRun runTool(const std::filesystem::path& home, const char* output = "/dev/null",
                const char* peakMemoryReport = nullptr) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output, O_WRONLY | O_CREAT | O_TRUNC, 0600);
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
  std::string measuring = OVRA_BENCH_PEAK_MEMORY;
  std::string report = peakMemoryReport != nullptr ? peakMemoryReport : "";
  char* direct[] = {program.data(), tabs.data(), json.data(), nullptr};
  char* measured[] = {measuring.data(), report.data(), program.data(), tabs.data(), json.data(), nullptr};
  char** argv = peakMemoryReport != nullptr ? measured : direct;

  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv, envp.data()) != 0) std::abort();
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0) {
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  posix_spawn_file_actions_destroy(&actions);
  const auto seconds = [](const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
  };
  return {elapsed.count(), seconds(usage.ru_utime) + seconds(usage.ru_stime), usage.ru_maxrss,
          WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// The tool's inventory as a user meets it, less the tool's own start-up: each iteration runs it
// over the full mailbox and over an empty one, and counts the difference, in wall time and in CPU
// time ("cpu_us"); "peak_rss_MiB" is the tool's peak over the full mailbox, from a run of its own.
void BM_ToolTabsJson(benchmark::State& state) {
  static Mailbox empty(0);
  auto& full = mailbox(state.range(0));
  constexpr int kNothingReported = 3;
  double cpu = 0;
  long peak = 0;
  for (auto _ : state) {
    full.write(ovra::platform::now() - 1);
    const auto withTabs = runTool(full.home.path());
    const auto without = runTool(empty.home.path());
    if (withTabs.status != 0 || without.status != kNothingReported) {
      state.SkipWithError("the tool did not list the mailbox's tabs, or listed some from the empty one");
      break;
    }
    state.SetIterationTime(std::max(withTabs.wallSeconds - without.wallSeconds, 0.0));
    cpu += withTabs.cpuSeconds - without.cpuSeconds;
  }
  full.write(ovra::platform::now() - 1);
  const auto report = std::filesystem::path(full.home.path()) / "peak-memory";
  runTool(full.home.path(), "/dev/null", report.c_str());
  std::ifstream(report) >> peak;
  state.counters["cpu_us"] = benchmark::Counter(cpu * 1e6, benchmark::Counter::kAvgIterations);
  state.counters["peak_rss_MiB"] = static_cast<double>(peak) / 1024.0;
  state.SetItemsProcessed(state.iterations() * state.range(0) * kTabsPerProfile);
}
BENCHMARK(BM_ToolTabsJson)->Arg(32)->Arg(256)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The tool's floor: the inventory's floor, then the tool's own output for the same mailbox (taken
// from one run of it) written to /dev/null, as the tool's is in BM_ToolTabsJson.
void BM_ListReadHashAndWrite(benchmark::State& state) {
  const auto profiles = state.range(0);
  auto& full = mailbox(profiles);
  full.write(ovra::platform::now() - 1);
  const auto captured = std::filesystem::path(full.home.path()) / "tabs.json";
  if (runTool(full.home.path(), captured.c_str()).status != 0) state.SkipWithError("the tool did not list the tabs");
  std::ifstream in(captured, std::ios::binary);
  const std::string output{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  for (auto _ : state) benchmark::DoNotOptimize(inventoryFloor(full.directory, output, fd));
  ::close(fd);
  state.counters["output_bytes"] = static_cast<double>(output.size());
  state.SetItemsProcessed(state.iterations() * profiles * kTabsPerProfile);
}
BENCHMARK(BM_ListReadHashAndWrite)
    ->Arg(32)
    ->Arg(256)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
#endif

}  // namespace

BENCHMARK_MAIN();

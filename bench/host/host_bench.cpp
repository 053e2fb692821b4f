// What a message costs the browser: OvraBrowserHost against programs that do the same frame
// and file work and nothing else.  The benchmark plays Chrome itself: at start it copies itself
// into a temporary "Google Chrome.app" (with the application bundle and a home beside it) and runs
// from there, so that the host's calling-browser detection finds a browser exactly as it would
// under Chrome.
//
//   OneShot/*    start a program, one 20-tab request, one answer, end of input (sendNativeMessage)
//   LongLived/*  one program answering 1000 20-tab requests (a connectNative port)
//   PeakRss/*    the host's peak resident memory for requests up to the size limit: many long
//                tabs, dense id lists, far more tabs than are kept, an ignored member of small
//                values (the worst cases for a parser's buffers)
//   Startup/*    how the host's start-up cost divides: refused at the identity check (process,
//                dynamic loading, static initialisers, Info.plist), and passed every check but
//                given no message (+ detection and origin check)
//
// OneShotHostFullyStatic runs the same host linked as OVRA_HOST_FULLY_STATIC would, where the
// build does not: what the dynamic loader costs every one-shot message.
//
// The floors: floor_host.c, a static C program that reads each frame, reads the profile's
// previous report and the state file, stores the bytes the host stored through a temporary file
// renamed over the report and answers the host's answer; the static C echo, which only moves
// frames; and, for the long-lived host, this process doing the bare file work beside a C++ echo.
//
// Each benchmark reports "cpu_us": the CPU time (user + system) per iteration of the programs it
// started, plus for the bare-file-work floor this thread's time on that work.  That is the figure
// to compare on a busy machine, where wall time mostly measures waiting for a processor;
// scripts/bench.sh prints the ratios.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/browser_extension_bridge.h"
#include "bridge/json_coding.h"
#include "platform/clock.h"
#include "tests/support/frame.h"
#include "tests/support/mailbox_path.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Bridge = ovra::BrowserExtensionBridge;

constexpr const char* kBrowserRootVariable = "OVRA_BENCH_BROWSER_ROOT";
constexpr const char* kProfile = "5D1B7A0E-3C2F-4E6B-9A8D-1F2E3D4C5B6A";
constexpr int kTabs = 20;
constexpr int kLongLivedRequests = 1000;

struct Paths {
  fs::path root;
  fs::path host;             // inside a copy of the application bundle
  fs::path fullyStaticHost;  // beside it, where the build has one
  fs::path refusingHost;     // inside a bundle whose Info.plist has no identity
  fs::path minimalCxx;
  fs::path minimalC;
  fs::path minimalCStatic;
  fs::path floorHost;
  fs::path peakMemory;
  fs::path python;
  fs::path referenceHost;
  fs::path mailbox;
  std::string origin;
};

Paths& paths() {
  static Paths instance;
  return instance;
}

void writeWholeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::cerr << "cannot write " << path << "\n";
    std::exit(1);
  }
}

std::string chromeInfoPlist(const std::string& identifier) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
         "<key>CFBundleIdentifier</key><string>" +
         identifier + "</string>\n</dict>\n</plist>\n";
}

// Lays out the temporary world and re-runs this program from inside the fake Chrome bundle.
[[noreturn]] void relocateIntoBrowserBundle(int argc, char** argv) {
  std::string pattern = (fs::temp_directory_path() / "ovra-host-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) std::exit(1);
  const fs::path root = pattern;
  const fs::path chrome = root / "Google Chrome.app";
  fs::create_directories(chrome / "Contents/MacOS");
  writeWholeFile(chrome / "Contents/Info.plist", chromeInfoPlist("com.google.Chrome"));
  const fs::path self = fs::read_symlink("/proc/self/exe");
  const fs::path browser = chrome / "Contents/MacOS/Google Chrome";
  fs::copy_file(self, browser);
  fs::copy(OVRA_BENCH_APP_BUNDLE, root / "Ovra.app", fs::copy_options::recursive);
  fs::copy(OVRA_BENCH_APP_BUNDLE, root / "Broken.app", fs::copy_options::recursive);
  if (!std::string_view(OVRA_BENCH_FULLY_STATIC_HOST).empty()) {
    fs::copy_file(OVRA_BENCH_FULLY_STATIC_HOST, root / "Ovra.app/Contents/MacOS/OvraBrowserHostFullyStatic");
  }
  writeWholeFile(root / "Broken.app/Contents/Info.plist", chromeInfoPlist("com.ovra.app"));
  fs::create_directories(ovra::testing::mailboxBelow(root / "home", "com.google.Chrome"));
  ::setenv("HOME", (root / "home").c_str(), 1);
  ::setenv(kBrowserRootVariable, root.c_str(), 1);
  std::vector<char*> arguments(argv, argv + argc);
  arguments.push_back(nullptr);
  ::execv(browser.c_str(), arguments.data());
  std::cerr << "cannot run " << browser << "\n";
  std::exit(1);
}

using ovra::testing::frame;

const std::string& twentyTabRequest() {
  static const std::string body = [] {
    std::string text = std::string(R"({"profile":")") + kProfile + R"(","version":1,"tabs":[)";
    std::string open;
    for (int tab = 1; tab <= kTabs; ++tab) {
      if (tab > 1) {
        text += ",";
        open += ",";
      }
      const std::string id = std::to_string(tab);
      text += R"({"id":)" + id + R"(,"playing":)" + (tab % 3 == 0 ? "true" : "false") +
              R"(,"url":"https://www.example.com/watch/)" + id + R"(?list=abc&t=42#top","title":"Video )" + id +
              R"( – a reasonably long tab title as sites write them","spatialized":true})";
      open += id;
    }
    return text + R"(],"openTabIDs":[)" + open + R"(],"closedTabIDs":[]})";
  }();
  return body;
}

// Keeps the application's state file fresh, so that every answer is active and carries the
// mixes of all 20 tabs, as during playback.
void refreshStateFile(bool force = false) {
  static ovra::platform::Date written = 0;
  const auto now = ovra::platform::now();
  if (!force && now - written < 3) return;
  Bridge::State state;
  state.date = now;
  for (int tab = 1; tab <= kTabs; ++tab) {
    Bridge::Mix mix;
    mix.gain = 0.5f;
    mix.spatial = true;
    mix.x = static_cast<float>(tab);
    state.mixes[Bridge::tabID(kProfile, tab)] = mix;
  }
  const auto target = paths().mailbox / "mix.json";
  writeWholeFile(target.string() + ".tmp", ovra::bridge::encode(state));
  fs::rename(target.string() + ".tmp", target);
  written = now;
}

// CPU time of the calling thread: with other work on the machine, wall time mostly measures
// waiting for a processor, while CPU time still tells what the work costs.
double threadCpuSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Sums, per iteration, the CPU time of the programs a benchmark started (and of work it does
// itself in their place), and reports it as "cpu_us".
class CpuCounter {
 public:
  void add(double seconds) { total_ += seconds; }
  void report(benchmark::State& state) const {
    state.counters["cpu_us"] = benchmark::Counter(total_ * 1e6, benchmark::Counter::kAvgIterations);
  }

 private:
  double total_ = 0;
};

// A running program with pipes to its standard input and output.
class Child {
 public:
  Child(const fs::path& program, const std::vector<std::string>& arguments) {
    int input[2];
    int output[2];
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    // The refusal benchmark would print a line per run; exit statuses are checked instead.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> pointers;
    for (auto& argument : argv) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    if (::posix_spawn(&pid_, pointers[0], &actions, nullptr, pointers.data(), environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    in_ = input[1];
    out_ = output[0];
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    closeInput();
    ::close(out_);
    if (pid_ > 0) (void)wait();
  }

  void send(const std::string& bytes) const {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t written = ::write(in_, bytes.data() + done, bytes.size() - done);
      if (written <= 0) return;
      done += static_cast<std::size_t>(written);
    }
  }

  // One answer frame's body; empty when the output ended.
  std::optional<std::string> receive() const {
    std::uint32_t length = 0;
    if (!readExactly(reinterpret_cast<char*>(&length), sizeof length)) return std::nullopt;
    std::string body(length, '\0');
    if (!readExactly(body.data(), length)) return std::nullopt;
    return body;
  }

  void closeInput() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }

  int wait() {
    int status = 0;
    rusage usage{};
    while (::wait4(pid_, &status, 0, &usage) < 0) {
    }
    pid_ = -1;
    cpuSeconds_ = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // User and system time the program used, known once it has been waited for.
  [[nodiscard]] double cpuSeconds() const { return cpuSeconds_; }

 private:
  bool readExactly(char* buffer, std::size_t count) const {
    while (count > 0) {
      const ssize_t got = ::read(out_, buffer, count);
      if (got <= 0) return false;
      buffer += got;
      count -= static_cast<std::size_t>(got);
    }
    return true;
  }

  static double seconds(const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
  }

  pid_t pid_ = -1;
  double cpuSeconds_ = 0;
  int in_ = -1;
  int out_ = -1;
};

void oneShot(benchmark::State& state, const fs::path& program, bool expectAnswer = true, int expectedStatus = 0,
             std::optional<std::vector<std::string>> arguments = std::nullopt) {
  const std::string request = frame(twentyTabRequest());
  const auto argv = arguments.value_or(std::vector<std::string>{paths().origin});
  CpuCounter cpu;
  for (auto _ : state) {
    Child child(program, argv);
    if (expectAnswer) child.send(request);
    child.closeInput();
    const auto answer = child.receive();
    const int status = child.wait();
    cpu.add(child.cpuSeconds());
    if (answer.has_value() != expectAnswer || status != expectedStatus) {
      state.SkipWithError("unexpected answer or exit status");
      break;
    }
    state.PauseTiming();
    refreshStateFile();
    state.ResumeTiming();
  }
  cpu.report(state);
}

// One request to a fresh program; its answer, which must be the real one, mixes and all, or the
// comparison means nothing.
std::optional<std::string> activeAnswer(const fs::path& program, const std::vector<std::string>& arguments) {
  refreshStateFile(true);
  Child child(program, arguments);
  child.send(frame(twentyTabRequest()));
  child.closeInput();
  auto answer = child.receive();
  if (!answer || answer->find(R"("active":true)") == std::string::npos) return std::nullopt;
  return answer;
}

// What floor_host needs to do the host's file work and answer as it does: the report the host
// stores for the benchmark's request and the host's answer, taken from one real exchange.
const std::vector<std::string>& floorArguments() {
  static const std::vector<std::string> arguments = [] {
    const auto answer = activeAnswer(paths().host, {paths().origin});
    const std::string name = std::string("profile-") + kProfile + ".json";
    std::ifstream stored(paths().mailbox / name, std::ios::binary);
    const std::string report{std::istreambuf_iterator<char>(stored), std::istreambuf_iterator<char>()};
    if (!answer || report.empty()) {
      std::cerr << "the host did not answer or store the benchmark's request\n";
      std::exit(1);
    }
    return std::vector<std::string>{paths().mailbox.string(), name, report, *answer};
  }();
  return arguments;
}

void OneShotHost(benchmark::State& state) {
  refreshStateFile(true);
  oneShot(state, paths().host);
  if (!activeAnswer(paths().host, {paths().origin})) state.SkipWithError("inactive answer");
}
// The host as OVRA_HOST_FULLY_STATIC would link it, where the build does not.
void OneShotHostFullyStatic(benchmark::State& state) {
  if (!fs::exists(paths().fullyStaticHost)) {
    state.SkipWithError("no fully static host in this build");
    return;
  }
  refreshStateFile(true);
  oneShot(state, paths().fullyStaticHost);
}
void OneShotFloorStaticC(benchmark::State& state) { oneShot(state, paths().floorHost, true, 0, floorArguments()); }
void OneShotMinimalCxx(benchmark::State& state) { oneShot(state, paths().minimalCxx); }
void OneShotMinimalC(benchmark::State& state) { oneShot(state, paths().minimalC); }
void OneShotMinimalCStatic(benchmark::State& state) { oneShot(state, paths().minimalCStatic); }
void OneShotPythonReference(benchmark::State& state) {
  refreshStateFile(true);
  const std::vector<std::string> arguments{paths().referenceHost.string(), paths().mailbox.string()};
  oneShot(state, paths().python, true, 0, arguments);
  if (!activeAnswer(paths().python, arguments)) state.SkipWithError("inactive answer");
}
void StartupIdentityRefused(benchmark::State& state) { oneShot(state, paths().refusingHost, false, 1); }
void StartupChecksPassedNoMessage(benchmark::State& state) { oneShot(state, paths().host, false, 0); }

// The largest body a request may have (the host's limit).
constexpr std::size_t kRequestLimit = 2'000'000;

// A request body of `head`, then `item` repeated (comma-separated) as often as fits, then `tail`.
std::string filledRequest(const std::string& head, const std::string& item, const std::string& tail) {
  std::string text = head;
  while (text.size() + item.size() + 1 + tail.size() <= kRequestLimit) {
    if (text.size() > head.size()) text += ',';
    text += item;
  }
  return text + tail;
}

std::string requestHead() { return std::string(R"({"profile":")") + kProfile + R"(","version":1,)"; }

void peakRss(benchmark::State& state, const std::string& body) {
  const std::string request = frame(body);
  // Through peak_memory: a child's own peak would read as this process's, whose requests take
  // megabytes.
  const fs::path report = paths().root / "peak-memory";
  long peak = 0;
  for (auto _ : state) {
    Child child(paths().peakMemory, {report.string(), paths().host.string(), paths().origin});
    child.send(request);
    child.closeInput();
    const auto answer = child.receive();
    if (child.wait() != 0 || !answer) {
      state.SkipWithError("unexpected answer or exit status");
      break;
    }
    long kib = 0;
    std::ifstream(report) >> kib;
    peak = std::max(peak, kib);
  }
  state.counters["peak_rss_MiB"] = static_cast<double>(peak) / 1024.0;
  state.counters["request_bytes"] = static_cast<double>(body.size());
}

// 512 tabs (the most a report may hold) with long addresses and titles.
void PeakRssLongTabs(benchmark::State& state) {
  const std::size_t perTab = kRequestLimit / 512 - 120;
  std::string text = requestHead() + R"("tabs":[)";
  for (int tab = 0; tab < 512; ++tab) {
    if (tab > 0) text += ',';
    text += R"({"id":)" + std::to_string(tab) + R"(,"playing":true,"url":"https://www.example.com/)" +
            std::string(perTab / 2, 'p') + R"(","title":")" + std::string(perTab / 2, 't') + R"("})";
  }
  peakRss(state, text + "]}");
}
// A million-entry "openTabIDs" of one-digit ids.
void PeakRssDenseOpenIDs(benchmark::State& state) {
  peakRss(state, filledRequest(requestHead() + R"("tabs":[],"openTabIDs":[)", "7", "]}"));
}
void PeakRssDenseClosedIDs(benchmark::State& state) {
  peakRss(state, filledRequest(requestHead() + R"("tabs":[],"closedTabIDs":[)", "7", "]}"));
}
// Tens of thousands of tiny tabs: far past the 512 a report may hold.
void PeakRssManyTabs(benchmark::State& state) {
  peakRss(state, filledRequest(requestHead() + R"("tabs":[)", R"({"id":1,"playing":false,"url":"","title":""})", "]}"));
}
// A member the host ignores, full of empty arrays.
void PeakRssIgnoredMember(benchmark::State& state) {
  peakRss(state, filledRequest(requestHead() + R"("tabs":[],"extra":[)", "[]", "]}"));
}

void longLived(benchmark::State& state, const fs::path& program, const std::vector<std::string>& arguments,
               bool bareFileWork) {
  const std::string request = frame(twentyTabRequest());
  const std::string report = twentyTabRequest();
  const fs::path profileFile = paths().mailbox / (std::string("profile-") + kProfile + ".json");
  const fs::path stateFile = paths().mailbox / "mix.json";
  refreshStateFile(true);
  CpuCounter cpu;
  for (auto _ : state) {
    Child child(program, arguments);
    for (int index = 0; index < kLongLivedRequests; ++index) {
      if (bareFileWork) {
        // What an exchange cannot avoid: read the profile's previous report, replace it
        // atomically, read the state file, each with its size asked first.
        const double started = threadCpuSeconds();
        struct stat status {};
        std::string bytes;
        for (const auto* path : {&profileFile, &stateFile}) {
          if (::stat(path->c_str(), &status) == 0) {
            bytes.resize(static_cast<std::size_t>(status.st_size));
            const int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0) {
              benchmark::DoNotOptimize(::read(fd, bytes.data(), bytes.size()));
              ::close(fd);
            }
          }
          if (path == &profileFile) {
            const std::string temporary = profileFile.string() + ".tmp";
            const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            benchmark::DoNotOptimize(::write(fd, report.data(), report.size()));
            ::close(fd);
            ::rename(temporary.c_str(), profileFile.c_str());
          }
        }
        cpu.add(threadCpuSeconds() - started);
      }
      child.send(request);
      if (!child.receive()) {
        state.SkipWithError("no answer");
        break;
      }
    }
    child.closeInput();
    if (child.wait() != 0) state.SkipWithError("unexpected exit status");
    cpu.add(child.cpuSeconds());
    state.PauseTiming();
    refreshStateFile();
    state.ResumeTiming();
  }
  cpu.report(state);
}

void LongLivedHost(benchmark::State& state) { longLived(state, paths().host, {paths().origin}, false); }
void LongLivedFloorStaticC(benchmark::State& state) { longLived(state, paths().floorHost, floorArguments(), false); }
void LongLivedBareWorkAndMinimalCxx(benchmark::State& state) {
  longLived(state, paths().minimalCxx, {paths().origin}, true);
}

}  // namespace

BENCHMARK(OneShotFloorStaticC)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(OneShotMinimalCStatic)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(OneShotMinimalC)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(OneShotMinimalCxx)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(OneShotHost)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(OneShotHostFullyStatic)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(OneShotPythonReference)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(StartupIdentityRefused)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(StartupChecksPassedNoMessage)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(LongLivedFloorStaticC)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(LongLivedBareWorkAndMinimalCxx)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(LongLivedHost)->Unit(benchmark::kMillisecond)->UseRealTime();
// Memory, not time: a few runs each, the largest peak kept.
BENCHMARK(PeakRssLongTabs)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PeakRssDenseOpenIDs)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PeakRssDenseClosedIDs)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PeakRssManyTabs)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PeakRssIgnoredMember)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  const char* root = std::getenv(kBrowserRootVariable);
  if (root == nullptr) relocateIntoBrowserBundle(argc, argv);

  auto& p = paths();
  p.root = root;
  p.host = p.root / "Ovra.app/Contents/MacOS/OvraBrowserHost";
  p.fullyStaticHost = p.root / "Ovra.app/Contents/MacOS/OvraBrowserHostFullyStatic";
  p.refusingHost = p.root / "Broken.app/Contents/MacOS/OvraBrowserHost";
  p.minimalCxx = OVRA_BENCH_MINIMAL_CXX;
  p.minimalC = OVRA_BENCH_MINIMAL_C;
  p.minimalCStatic = OVRA_BENCH_MINIMAL_C_STATIC;
  p.floorHost = OVRA_BENCH_FLOOR_HOST;
  p.peakMemory = OVRA_BENCH_PEAK_MEMORY;
  p.python = OVRA_BENCH_PYTHON;
  p.referenceHost = OVRA_BENCH_REFERENCE_HOST;
  p.mailbox = ovra::testing::mailboxBelow(p.root / "home", "com.google.Chrome");
  p.origin = "chrome-extension://" OVRA_BENCH_CHROMIUM_EXTENSION_ID "/";

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  fs::remove_all(p.root, ignored);
  return 0;
}

// What a message costs the browser: OvraBrowserHost against programs that do nothing but frame
// I/O.  The benchmark plays Chrome itself: at start it copies itself into a temporary
// "Google Chrome.app" (with the application bundle and a home beside it) and runs from there, so
// that the host's calling-browser detection finds a browser exactly as it would under Chrome.
//
//   OneShot/*    start a program, one 20-tab request, one answer, end of input (sendNativeMessage)
//   LongLived/*  one program answering 1000 20-tab requests (a connectNative port); the baseline
//                does the file work of the same exchanges itself and talks to the minimal program
//   PeakRss/*    the host's peak resident memory for requests up to the size limit: many long
//                tabs, dense id lists, far more tabs than are kept, an ignored member of small
//                values (the worst cases for a parser's buffers)
//   Startup/*    how the host's start-up cost divides: refused at the identity check (process,
//                dynamic loading, static initialisers, Info.plist), and passed every check but
//                given no message (+ detection and origin check)
//
// The ratios against the yardsticks are printed after the table, for wall time and for CPU time
// (this thread's plus the started programs'; the one to trust on a busy machine).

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
#include <map>
#include <optional>
#include <set>
#include <string>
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
  fs::path host;          // inside a copy of the application bundle
  fs::path refusingHost;  // inside a bundle whose Info.plist has no identity
  fs::path minimalCxx;
  fs::path minimalC;
  fs::path minimalCStatic;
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

// Reports, per iteration, the CPU time of this thread plus that of the programs it started.
class CpuCounter {
 public:
  void start() { started_ = threadCpuSeconds(); }
  void stop(double childSeconds) { total_ += threadCpuSeconds() - started_ + childSeconds; }
  void report(benchmark::State& state, double scale) const {
    state.counters["cpu_total"] = benchmark::Counter(total_ * scale, benchmark::Counter::kAvgIterations);
  }

 private:
  double started_ = 0;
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
    peakKiB_ = usage.ru_maxrss;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // User and system time the program used, known once it has been waited for.
  [[nodiscard]] double cpuSeconds() const { return cpuSeconds_; }
  // Peak resident set, known once it has been waited for.
  [[nodiscard]] long peakKiB() const { return peakKiB_; }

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
  long peakKiB_ = 0;
  int in_ = -1;
  int out_ = -1;
};

void oneShot(benchmark::State& state, const fs::path& program, bool expectAnswer = true, int expectedStatus = 0,
             std::optional<std::vector<std::string>> arguments = std::nullopt) {
  const std::string request = frame(twentyTabRequest());
  const auto argv = arguments.value_or(std::vector<std::string>{paths().origin});
  CpuCounter cpu;
  for (auto _ : state) {
    cpu.start();
    Child child(program, argv);
    if (expectAnswer) child.send(request);
    child.closeInput();
    const auto answer = child.receive();
    const int status = child.wait();
    cpu.stop(child.cpuSeconds());
    if (answer.has_value() != expectAnswer || status != expectedStatus) {
      state.SkipWithError("unexpected answer or exit status");
      break;
    }
    state.PauseTiming();
    refreshStateFile();
    state.ResumeTiming();
  }
  cpu.report(state, 1e6);  // microseconds
}

void OneShotHost(benchmark::State& state) {
  refreshStateFile(true);
  oneShot(state, paths().host);
  // The answer must be the real one, mixes and all, or the comparison means nothing.
  Child child(paths().host, {paths().origin});
  child.send(frame(twentyTabRequest()));
  child.closeInput();
  const auto answer = child.receive();
  if (!answer || answer->find(R"("active":true)") == std::string::npos) state.SkipWithError("inactive answer");
}
void OneShotMinimalCxx(benchmark::State& state) { oneShot(state, paths().minimalCxx); }
void OneShotMinimalC(benchmark::State& state) { oneShot(state, paths().minimalC); }
void OneShotMinimalCStatic(benchmark::State& state) { oneShot(state, paths().minimalCStatic); }
void OneShotPythonReference(benchmark::State& state) {
  refreshStateFile(true);
  const std::vector<std::string> arguments{paths().referenceHost.string(), paths().mailbox.string()};
  oneShot(state, paths().python, true, 0, arguments);
  Child child(paths().python, arguments);
  child.send(frame(twentyTabRequest()));
  child.closeInput();
  const auto answer = child.receive();
  if (!answer || answer->find(R"("active":true)") == std::string::npos) state.SkipWithError("inactive answer");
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
  long peak = 0;
  for (auto _ : state) {
    Child child(paths().host, {paths().origin});
    child.send(request);
    child.closeInput();
    const auto answer = child.receive();
    if (child.wait() != 0 || !answer) {
      state.SkipWithError("unexpected answer or exit status");
      break;
    }
    peak = std::max(peak, child.peakKiB());
  }
  state.counters["peak_rss_MB"] = static_cast<double>(peak) / 1024.0;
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

void longLived(benchmark::State& state, const fs::path& program, bool bareFileWork) {
  const std::string request = frame(twentyTabRequest());
  const std::string report = twentyTabRequest();
  const fs::path profileFile = paths().mailbox / (std::string("profile-") + kProfile + ".json");
  const fs::path stateFile = paths().mailbox / "mix.json";
  refreshStateFile(true);
  CpuCounter cpu;
  for (auto _ : state) {
    cpu.start();
    Child child(program, {paths().origin});
    for (int index = 0; index < kLongLivedRequests; ++index) {
      if (bareFileWork) {
        // What an exchange cannot avoid: read the profile's previous report, replace it
        // atomically, read the state file, each with its size asked first.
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
      }
      child.send(request);
      if (!child.receive()) {
        state.SkipWithError("no answer");
        break;
      }
    }
    child.closeInput();
    if (child.wait() != 0) state.SkipWithError("unexpected exit status");
    cpu.stop(child.cpuSeconds());
    state.PauseTiming();
    refreshStateFile();
    state.ResumeTiming();
  }
  cpu.report(state, 1e3);  // milliseconds
}

void LongLivedHost(benchmark::State& state) { longLived(state, paths().host, false); }
void LongLivedBareWorkAndMinimalCxx(benchmark::State& state) { longLived(state, paths().minimalCxx, true); }

// Collects each run's mean real time to print the ratios the targets are stated in.
class RatioReporter final : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal: a log of bench.sh should read as plain text.
  RatioReporter() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      // With repetitions, the median stands for the benchmark.
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.error_occurred || (!median && run.run_type != Run::RT_Iteration)) continue;
      if (!median && medians_.count(run.run_name.function_name) != 0) continue;
      if (median) medians_.insert(run.run_name.function_name);
      auto& times = times_[run.run_name.function_name];
      times.real = run.GetAdjustedRealTime();
      auto cpu = run.counters.find("cpu_total");
      if (cpu != run.counters.end()) times.cpu = cpu->second.value;
      auto peak = run.counters.find("peak_rss_MB");
      if (peak != run.counters.end()) peaks_[run.run_name.function_name] = peak->second.value;
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    ratio("one-shot host / minimal static C echo (target <= 1.5)", "OneShotHost", "OneShotMinimalCStatic");
    ratio("Python reference host / one-shot host (target >= 10)", "OneShotPythonReference", "OneShotHost");
    ratio("one-shot host / minimal C++ program", "OneShotHost", "OneShotMinimalCxx");
    ratio("one-shot host / minimal C program", "OneShotHost", "OneShotMinimalC");
    ratio("minimal C++ program / minimal C program", "OneShotMinimalCxx", "OneShotMinimalC");
    ratio("host refused at the identity check / minimal C++ program", "StartupIdentityRefused", "OneShotMinimalCxx");
    ratio("host past every check, no message / minimal C++ program", "StartupChecksPassedNoMessage",
          "OneShotMinimalCxx");
    ratio("long-lived host / bare file work + minimal round trips (target <= 1.3)", "LongLivedHost",
          "LongLivedBareWorkAndMinimalCxx");
    for (const auto& [name, megabytes] : peaks_) {
      std::printf("%-76s %.1f MB\n", ("peak RSS of the host, " + name + " (target <= 16 MB)").c_str(), megabytes);
    }
  }

 private:
  void ratio(const char* label, const std::string& numerator, const std::string& denominator) const {
    const auto top = find(numerator);
    const auto bottom = find(denominator);
    if (!top || !bottom) return;
    std::printf("%-76s wall %.3f  cpu %.3f\n", label, top->real / bottom->real, top->cpu / bottom->cpu);
  }

  struct Times {
    double real = 0;
    double cpu = 0;
  };

  std::optional<Times> find(const std::string& name) const {
    auto found = times_.find(name);
    if (found == times_.end()) return std::nullopt;
    return found->second;
  }

  std::map<std::string, Times> times_;
  std::set<std::string> medians_;
  std::map<std::string, double> peaks_;
};

}  // namespace

BENCHMARK(OneShotMinimalCStatic)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(OneShotMinimalC)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(OneShotMinimalCxx)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(OneShotHost)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(OneShotPythonReference)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(StartupIdentityRefused)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(StartupChecksPassedNoMessage)->Unit(benchmark::kMicrosecond)->UseRealTime();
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
  p.refusingHost = p.root / "Broken.app/Contents/MacOS/OvraBrowserHost";
  p.minimalCxx = OVRA_BENCH_MINIMAL_CXX;
  p.minimalC = OVRA_BENCH_MINIMAL_C;
  p.minimalCStatic = OVRA_BENCH_MINIMAL_C_STATIC;
  p.python = OVRA_BENCH_PYTHON;
  p.referenceHost = OVRA_BENCH_REFERENCE_HOST;
  p.mailbox = ovra::testing::mailboxBelow(p.root / "home", "com.google.Chrome");
  p.origin = "chrome-extension://" OVRA_BENCH_CHROMIUM_EXTENSION_ID "/";

  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::error_code ignored;
  fs::remove_all(p.root, ignored);
  return 0;
}

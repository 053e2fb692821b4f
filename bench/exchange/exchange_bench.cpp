// The exchange against the bare file work it cannot avoid: stat and read the previous report
// and the state file whole, write a temporary file and rename it over the report.  Both run in
// one binary so that the ratio can be read off one run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "bench/support/ratio_reporter.h"
#include "bridge/browser_extension_bridge.h"
#include "bridge/json_coding.h"
#include "platform/clock.h"
#include "tests/support/temporary_directory.h"

namespace ovra {
namespace {

using Bridge = BrowserExtensionBridge;
// Fixed time for the whole run: BM_Exchange's clock reads it, and both the state file and the
// stored report are dated with it, so their dates match the exchange's idea of now.
constexpr double kNow = 725760000;

// Builds count tabs with ids from 100 upward. Every third tab is playing and every second is
// spatialized, so i=0 gives id 100 (playing, spatialized) and i=1 gives id 101 (neither).
Bridge::Report reportOf(std::size_t count) {
  Bridge::Report report;
  for (std::size_t i = 0; i < count; ++i) {
    const auto id = static_cast<std::int64_t>(i + 100);
    report.tabs.push_back(Bridge::Tab{
        .id = id,
        .playing = i % 3 == 0,
        .url = "https://www.video.example/watch?v=" + std::to_string(id * 7919) + "&list=PL" + std::to_string(i),
        .title = "A fairly ordinary tab title, number " + std::to_string(id) + " - Video Site",
        .spatialized = i % 2 == 0});
  }
  return report;
}

// Sets up the mailbox both benchmarks share: mix.json with one mix and one command per tab, and
// profile-default.json holding the report. Both benchmarks therefore read files of the same size
// for the same tab count.
struct Mailbox {
  explicit Mailbox(std::size_t tabs) : report(reportOf(tabs)) {
    Bridge::State state{.date = kNow};
    for (const auto& tab : report.tabs) {
      // Keys are built for the "default" profile, the same one whose report file is written below.
      const auto key = Bridge::tabID("default", tab.id);
      state.mixes[key] =
          Bridge::Mix{.gain = 0.8f, .spatial = true, .x = 0.25f, .y = -1.5f, .z = 2, .earlyReflections = 0.3f};
      state.commands[key] = Bridge::Command{.id = Uuid::random(), .date = kNow - 1, .play = true};
    }
    testing::writeFile(dir / "mix.json", bridge::encode(state));
    // Only the stored copy carries kNow; the report held in memory for exchange keeps its default
    // date.
    Bridge::Report stored = report;
    stored.date = kNow;
    testing::writeFile(dir / "profile-default.json", bridge::encode(stored));
  }
  testing::TemporaryDirectory dir;
  Bridge::Report report;
};

void BM_Exchange(benchmark::State& state) {
  Mailbox mailbox(static_cast<std::size_t>(state.range(0)));
  platform::ManualClock clock(kNow);
  // While scoped lives, platform time reads the manual clock, fixed at kNow.
  platform::ScopedClock scoped(clock);
  Bridge bridge(mailbox.dir.path());
  for (auto _ : state) {
    auto answer = bridge.exchange(mailbox.report, std::nullopt);
    // An inactive answer, or one short of a mix per tab, means some other path was timed, so the
    // run is marked as failed.
    if (!answer.active || answer.mixes.size() != mailbox.report.tabs.size()) state.SkipWithError("inactive answer");
    benchmark::DoNotOptimize(answer);
  }
}

// Asks for the size first and then reads once into a buffer of that size. A missing file gives an
// empty string, and a read that returns nothing or fails also yields empty.
std::string readWhole(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return {};
  std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ssize_t got = read(fd, bytes.data(), bytes.size());
  close(fd);
  bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return bytes;
}

// Repeats the file steps of an exchange with no decoding: read the report and the state, write the
// previous report's bytes to a temporary file, rename it over the report.
void BM_BareFileWork(benchmark::State& state) {
  Mailbox mailbox(static_cast<std::size_t>(state.range(0)));
  const std::string profile = (mailbox.dir / "profile-default.json").string();
  const std::string mix = (mailbox.dir / "mix.json").string();
  const std::string temporary = (mailbox.dir / ".profile-default.json.tmp").string();
  for (auto _ : state) {
    std::string previous = readWhole(profile);
    std::string published = readWhole(mix);
    // O_EXCL succeeds on every iteration only because the rename below removes the temporary name
    // each time.
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (write(fd, previous.data(), previous.size()) != static_cast<ssize_t>(previous.size()))
      state.SkipWithError("write");
    close(fd);
    std::rename(temporary.c_str(), profile.c_str());
    benchmark::DoNotOptimize(published);
  }
}

// The Arg values produce the run names BM_Exchange/20 and BM_Exchange/512 that main's ratio list
// refers to.
BENCHMARK(BM_Exchange)->Arg(20)->Arg(512)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareFileWork)->Arg(20)->Arg(512)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace ovra

int main(int argc, char** argv) {
  // Each entry names a label, a numerator run and a denominator run, and ends with a number.
  return ovra::bench::runWithRatios(
      argc, argv,
      {{"exchange / its bare file work, 20 tabs", "BM_Exchange/20", "BM_BareFileWork/20", 1.4},
       {"exchange / its bare file work, 512 tabs", "BM_Exchange/512", "BM_BareFileWork/512", 4.0}});
}

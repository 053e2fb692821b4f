// The rules of the state file "mix.json", held by both of its writers: the library's publisher
// (in this process, on the injected clock) and ovra-bridge (a process of its own, on the real
// clock).  The same table of cases runs against each; then the two side by side.

#include <signal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bridge/browser_extension_bridge.h"
#include "bridge/json_coding.h"
#include "platform/clock.h"
#include "tests/support/mailbox_path.h"
#include "tests/support/temporary_directory.h"
#include "tests/tool/tool_process.h"

namespace ovra::testing {
namespace {

namespace fs = std::filesystem;
using Bridge = BrowserExtensionBridge;
using Date = platform::Date;

constexpr const char* kChrome = "com.google.Chrome";

Bridge::Mix mixOfGain(float gain) { return Bridge::Mix{.gain = gain, .spatial = true, .x = 1, .y = 0, .z = -1}; }

std::string tab(std::int64_t number) { return Bridge::tabID("default", number); }

// A live profile listing tabs 1 to `count`, as the exchange stores it `now`.
void writeLiveReport(const fs::path& mailbox, Date now, int count) {
  Bridge::Report report;
  report.date = now;
  for (int number = 1; number <= count; ++number) {
    report.tabs.push_back(Bridge::Tab{.id = number, .playing = true, .url = "https://a.example/", .title = "t"});
  }
  writeFile(mailbox / "profile-default.json", bridge::encode(report));
}

std::optional<Bridge::State> stateIn(const fs::path& mailbox) {
  std::error_code ignored;
  if (!fs::exists(mailbox / "mix.json", ignored)) return std::nullopt;
  return bridge::tryDecodeState(readFile(mailbox / "mix.json"));
}

// One writer of the state file, as a user of it runs: each call is a writer that has not
// published before (a new ovra-bridge run, or a new bridge of the application).
class Writer {
 public:
  virtual ~Writer() = default;
  [[nodiscard]] virtual const fs::path& mailbox() const = 0;
  [[nodiscard]] virtual Date now() const = 0;
  virtual void publish(const Bridge::MixMap& mixes) = 0;
  virtual void pause(const std::string& tabID) = 0;
  // Republishes `mixes` every 0.2 seconds with keep-alive until the state file has been written
  // `writes` times; the dates of those writes.
  virtual std::vector<Date> republish(const Bridge::MixMap& mixes, std::size_t writes) = 0;
};

class LibraryWriter final : public Writer {
 public:
  LibraryWriter() = default;
  [[nodiscard]] const fs::path& mailbox() const override { return directory_.path(); }
  [[nodiscard]] Date now() const override { return clock_.now(); }

  void publish(const Bridge::MixMap& mixes) override {
    Bridge bridge(mailbox());
    bridge.publish(mixes, false);
    EXPECT_EQ(bridge.lastWriteFailure(), std::nullopt);
  }

  void pause(const std::string& tabID) override {
    Bridge bridge(mailbox());
    EXPECT_TRUE(bridge.sendPlayback(tabID, false));
    EXPECT_EQ(bridge.lastWriteFailure(), std::nullopt);
  }

  std::vector<Date> republish(const Bridge::MixMap& mixes, std::size_t writes) override {
    Bridge bridge(mailbox());
    std::vector<Date> dates;
    // Bounded, so that a publisher that never writes again fails instead of spinning.
    for (int round = 0; round < 1000 && dates.size() < writes; ++round) {
      bridge.publish(mixes, true);
      bridge.waitUntilIdle();
      const auto state = stateIn(mailbox());
      if (state && (dates.empty() || state->date != dates.back())) dates.push_back(state->date);
      clock_.advance(0.2);
    }
    return dates;
  }

 private:
  TemporaryDirectory directory_;
  platform::ManualClock clock_{725760000};
  platform::ScopedClock scopedClock_{clock_};
};

class ToolWriter final : public Writer {
 public:
  ToolWriter() : mailbox_(mailboxBelow(home_.path(), kChrome)) {
    fs::create_directories(mailbox_);
    fs::permissions(mailbox_, fs::perms::owner_all);
  }
  [[nodiscard]] const fs::path& mailbox() const override { return mailbox_; }
  [[nodiscard]] Date now() const override { return platform::now(); }

  void publish(const Bridge::MixMap& mixes) override {
    expectSuccess({"publish", "--browser", "chrome"}, mixesText(mixes));
  }

  void pause(const std::string& tabID) override { expectSuccess({"pause", "--browser", "chrome", tabID}, ""); }

  std::vector<Date> republish(const Bridge::MixMap& mixes, std::size_t writes) override {
    TemporaryDirectory scratch;
    ToolProcess publisher(home_.path(), scratch.path(),
                          {"publish", "--browser", "chrome", "--every", "0.2", "--keep-alive"}, mixesText(mixes));
    publisher.readUntil("until interrupted");
    // Polled often enough to see writes 0.2 seconds apart, had the publisher made them.  The
    // deadline only bounds a publisher that never writes again; the rule is read from the dates.
    std::vector<Date> dates;
    const Date deadline = platform::now() + 60;
    while (dates.size() < writes && platform::now() < deadline) {
      const auto state = stateIn(mailbox_);
      if (state && (dates.empty() || state->date != dates.back())) dates.push_back(state->date);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    publisher.signal(SIGTERM);
    const auto result = publisher.finish();
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    return dates;
  }

 private:
  static std::string mixesText(const Bridge::MixMap& mixes) {
    // The "mixes" member of a state is exactly the publication's form.
    const std::string state = bridge::encode(Bridge::State{0, mixes, {}});
    const auto begin = state.find("\"mixes\":") + 8;
    return state.substr(begin, state.rfind(",\"commands\"") - begin);
  }

  void expectSuccess(const std::vector<std::string>& arguments, const std::string& input) {
    TemporaryDirectory scratch;
    ToolProcess run(home_.path(), scratch.path(), arguments, input);
    const auto result = run.finish();
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(result.err, "");
  }

  TemporaryDirectory home_;
  fs::path mailbox_;
};

enum class WriterKind { library, tool };

std::unique_ptr<Writer> makeWriter(WriterKind kind) {
  if (kind == WriterKind::library) return std::make_unique<LibraryWriter>();
  return std::make_unique<ToolWriter>();
}

class StateFileRulesTest : public ::testing::TestWithParam<WriterKind> {};

// What another writer left in the file, relative to the writer's now; absent members are left
// out of the file, and `damaged` writes a file that is no state at all.
struct OnFile {
  double age = 1;
  std::optional<float> mixGain;          // for tab 1
  std::optional<double> commandAge;      // a pause for tab 2
  std::optional<double> tab3CommandAge;  // a play for tab 3
  bool damaged = false;
};

struct RulesCase {
  const char* name;
  OnFile before;
  enum class Action { publish, pauseTab3 } action;
  std::optional<float> mixGain;  // of tab 1 after the write; absent: no mix
  bool keepsTab2Command;         // the very command that was on file
  std::optional<bool> tab3Play;  // tab 3's command after the write; absent: none
};

TEST_P(StateFileRulesTest, EachWriteKeepsWhatIsInForceAndAddsItsOwnPart) {
  using Action = RulesCase::Action;
  const RulesCase cases[] = {
      {"a publication replaces the mixes and keeps a fresh command",
       {.mixGain = 0.5f, .commandAge = 1},
       Action::publish,
       0.75f,
       true,
       std::nullopt},
      {"a publication keeps a fresh command of a stale file",
       {.age = 30, .commandAge = 1},
       Action::publish,
       0.75f,
       true,
       std::nullopt},
      {"a publication drops a command 6 seconds old", {.commandAge = 6.5}, Action::publish, 0.75f, false, std::nullopt},
      {"a pause keeps the mixes and commands of a fresh file",
       {.mixGain = 0.5f, .commandAge = 1},
       Action::pauseTab3,
       0.5f,
       true,
       false},
      {"a pause does not bring back the mixes of a stale file",
       {.age = 7, .mixGain = 0.5f, .commandAge = 1},
       Action::pauseTab3,
       std::nullopt,
       true,
       false},
      {"a pause replaces an older command for its tab",
       {.commandAge = 1, .tab3CommandAge = 0.5},
       Action::pauseTab3,
       std::nullopt,
       true,
       false},
      {"a damaged file counts as missing", {.damaged = true}, Action::pauseTab3, std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto writer = makeWriter(GetParam());
    const Date now = writer->now();
    writeLiveReport(writer->mailbox(), now, 3);
    Bridge::State before{now - c.before.age, {}, {}};
    if (c.before.mixGain) before.mixes[tab(1)] = mixOfGain(*c.before.mixGain);
    if (c.before.commandAge) before.commands[tab(2)] = {Uuid::random(), now - *c.before.commandAge, false};
    if (c.before.tab3CommandAge) before.commands[tab(3)] = {Uuid::random(), now - *c.before.tab3CommandAge, true};
    writeFile(writer->mailbox() / "mix.json", c.before.damaged ? "{\"date\":" : bridge::encode(before));

    if (c.action == Action::publish) {
      writer->publish({{tab(1), mixOfGain(0.75f)}});
    } else {
      writer->pause(tab(3));
    }

    const auto after = stateIn(writer->mailbox());
    ASSERT_TRUE(after.has_value());
    if (c.mixGain) {
      ASSERT_EQ(after->mixes.size(), 1u);
      EXPECT_EQ(after->mixes.at(tab(1)).gain, *c.mixGain);
    } else {
      EXPECT_TRUE(after->mixes.empty());
    }
    EXPECT_EQ(after->commands.contains(tab(2)), c.keepsTab2Command);
    if (c.keepsTab2Command && after->commands.contains(tab(2))) {
      EXPECT_EQ(after->commands.at(tab(2)), before.commands.at(tab(2))) << "a command keeps its identity";
    }
    ASSERT_EQ(after->commands.contains(tab(3)), c.tab3Play.has_value());
    if (c.tab3Play) {
      EXPECT_EQ(after->commands.at(tab(3)).play, *c.tab3Play);
    }
  }
}

TEST_P(StateFileRulesTest, UnchangedMixesAreRewrittenAtMostEvery1Point5Seconds) {
  const auto writer = makeWriter(GetParam());
  const auto dates = writer->republish({{tab(1), mixOfGain(0.5f)}}, 3);
  ASSERT_EQ(dates.size(), 3u) << "the publisher stopped writing";
  for (std::size_t i = 1; i < dates.size(); ++i) {
    EXPECT_GE(dates[i] - dates[i - 1], 1.5) << "write " << i << " came too soon after the one before";
  }
}

INSTANTIATE_TEST_SUITE_P(BothWriters, StateFileRulesTest, ::testing::Values(WriterKind::library, WriterKind::tool),
                         [](const auto& param) { return param.param == WriterKind::library ? "Library" : "Tool"; });

// The desktop application's publisher and ovra-bridge runs at once, on one mailbox: every command
// either accepted is in the last state file while it is fresh, and nobody reports a failure.
TEST(StateFileWritersSideBySide, NoCommandIsLostAndNoWriteFails) {
  constexpr int kLibraryTabs = 8;
  constexpr int kToolTabs = 16;
  TemporaryDirectory home;
  const fs::path mailbox = mailboxBelow(home.path(), kChrome);
  fs::create_directories(mailbox);
  fs::permissions(mailbox, fs::perms::owner_all);
  writeLiveReport(mailbox, platform::now(), kLibraryTabs + kToolTabs);
  const Date started = platform::now();

  Bridge application(mailbox);
  std::atomic<bool> stop{false};
  std::thread publisher([&] {
    // Publishing as an application does on every tick, with changed mixes now and then.
    for (int round = 0; !stop.load(); ++round) {
      application.publish({{tab(1), mixOfGain(static_cast<float>(round % 4) / 4)}});
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  std::vector<std::unique_ptr<TemporaryDirectory>> scratches;
  std::vector<std::unique_ptr<ToolProcess>> runs;
  for (int number = kLibraryTabs + 1; number <= kLibraryTabs + kToolTabs; ++number) {
    scratches.push_back(std::make_unique<TemporaryDirectory>());
    runs.push_back(std::make_unique<ToolProcess>(home.path(), scratches.back()->path(),
                                                 std::vector<std::string>{"pause", "--browser", "chrome", tab(number)},
                                                 ""));
  }
  for (int number = 1; number <= kLibraryTabs; ++number) EXPECT_TRUE(application.sendPlayback(tab(number), false));
  for (std::size_t run = 0; run < runs.size(); ++run) {
    const auto result = runs[run]->finish();
    EXPECT_EQ(result.status, 0) << "pause of tab " << kLibraryTabs + 1 + static_cast<int>(run) << "\n" << result.err;
    EXPECT_EQ(withoutLockWaits(result.err), "") << "no false failure";
  }
  stop = true;
  publisher.join();
  // One more change, written at once, is the file judged.
  application.publish({{tab(1), mixOfGain(2)}});
  EXPECT_EQ(application.lastWriteFailure(), std::nullopt);

  const auto written = stateIn(mailbox);
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(written->mixes.at(tab(1)).gain, 2.0f);
  // Every command was made after `started`; only one made 6 seconds before the last write may have
  // expired, however slowly this machine ran.
  if (written->date - started < Bridge::lifetime) {
    for (int number = 1; number <= kLibraryTabs + kToolTabs; ++number) {
      const auto command = written->commands.find(tab(number));
      ASSERT_NE(command, written->commands.end()) << "the pause of tab " << number << " was lost";
      EXPECT_FALSE(command->second.play);
    }
  }
}

}  // namespace
}  // namespace ovra::testing

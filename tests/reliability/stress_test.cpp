// Concurrent load on one mailbox: real hosts, started as Chrome starts them, exchange for the
// same and for different profiles; a publisher process publishes and sends playback commands
// as fast as it can; reader threads run the inventory and read and decode every mailbox file
// all the while.  Every write carries a token from which the rest of its file follows, so a
// file that mixes two writes, or is cut short, cannot pass a reader.
//
// Runs for a few seconds; OVRA_STRESS_SECONDS makes it run longer by hand.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/reliability/host_world.h"
#include "tests/reliability/reliability_support.h"

namespace ovra::testing {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kProfiles[] = {
    "5D1B7A0E-3C2F-4E6B-9A8D-1F2E3D4C5B6A", "5D1B7A0E-3C2F-4E6B-9A8D-1F2E3D4C5B6A",
    "6E2C8B1F-4D3A-4F7C-8B9E-2A3F4E5D6C7B", "7F3D9C2A-5E4B-4A8D-9C0F-3B4A5F6E7D8C"};
constexpr int kFramesPerHost = 150;

// Groups the inventory's entries by the write they come from (consecutive entries with one
// title) and checks each group is a whole write.
std::vector<std::string> checkInventory(const std::vector<Bridge::InventoryEntry>& entries) {
  std::vector<std::string> problems;
  for (std::size_t start = 0; start < entries.size();) {
    std::size_t end = start;
    std::vector<Bridge::Tab> tabs;
    while (end < entries.size() && entries[end].tab.title == entries[start].tab.title)
      tabs.push_back(entries[end++].tab);
    if (auto problem = checkTokenTabs(tabs)) problems.push_back("inventory: " + *problem);
    start = end;
  }
  return problems;
}

struct Figures {
  std::atomic<std::uint64_t> hostRuns{0}, exchanges{0}, reads{0}, inventories{0}, temporariesSeen{0};
  std::mutex mutex;
  std::vector<std::string> failures;

  void fail(std::string problem) {
    const std::lock_guard lock(mutex);
    if (failures.size() < 20) failures.push_back(std::move(problem));
  }
};

TEST(StressTest, HostsPublisherAndReadersShareOneMailboxWithoutASingleTornRead) {
  HostWorld world;
  const auto mailbox = world.mailbox();
  const double seconds = stressSeconds(3);
  const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
  Figures figures;

  ChildProcess publisher({agentProgram().string(), "publish", mailbox.string(), std::to_string(seconds), "1"},
                         {.output = world.root / "publisher.output"});

  std::vector<std::thread> hosts;
  for (int slot = 0; slot < static_cast<int>(std::size(kProfiles)); ++slot) {
    hosts.emplace_back([&, slot] {
      const int writer = slot + 1;
      std::uint64_t sequence = 0;
      for (int run = 0; Clock::now() < deadline; ++run) {
        std::string input;
        for (int index = 0; index < kFramesPerHost; ++index) {
          input += frame(requestBody(kProfiles[slot], tokenReport(writer, ++sequence)));
        }
        const auto outcome = world.runHost(input, "host" + std::to_string(slot) + "-" + std::to_string(run));
        const std::size_t answers = answerLines(outcome.output);
        figures.hostRuns += 1;
        figures.exchanges += answers;
        if (outcome.status != 0 || answers != kFramesPerHost) {
          figures.fail("host " + std::to_string(writer) + " ended with status " + std::to_string(outcome.status) +
                       " after " + std::to_string(answers) + " answers: " + outcome.output.substr(0, 300));
        }
      }
    });
  }

  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  for (int reader = 0; reader < 2; ++reader) {
    readers.emplace_back([&] {
      const Bridge bridge(mailbox);
      while (!stop) {
        const auto scan = scanMailbox(mailbox);
        figures.reads += scan.files;
        figures.temporariesSeen += scan.temporaries;
        for (const auto& problem : scan.problems) figures.fail(problem);
        if (const auto entries = bridge.inventory(true)) {
          figures.inventories += 1;
          for (const auto& problem : checkInventory(*entries)) figures.fail(problem);
        }
      }
    });
  }

  for (auto& thread : hosts) thread.join();
  auto published = publisher.wait();
  while (!published.output.empty() && published.output.back() == '\n') published.output.pop_back();
  stop = true;
  for (auto& thread : readers) thread.join();

  std::printf(
      "stress: %.1f s, %llu host processes, %llu exchanges, publisher: %s, %llu file reads, %llu inventories, "
      "%llu temporary files seen in passing, %zu failures\n",
      seconds, static_cast<unsigned long long>(figures.hostRuns.load()),
      static_cast<unsigned long long>(figures.exchanges.load()), published.output.c_str(),
      static_cast<unsigned long long>(figures.reads.load()),
      static_cast<unsigned long long>(figures.inventories.load()),
      static_cast<unsigned long long>(figures.temporariesSeen.load()), figures.failures.size());
  EXPECT_EQ(published.status, 0) << published.output;
  EXPECT_NE(published.output.find(" failed 0"), std::string::npos) << published.output;
  EXPECT_EQ(figures.failures, std::vector<std::string>{});
  EXPECT_GT(figures.exchanges.load(), 0u);
  EXPECT_GT(figures.reads.load(), 0u);
  // A clean run leaves nothing but mailbox files behind.
  EXPECT_EQ(strayEntries(mailbox), std::vector<std::string>{});
  const auto final = scanMailbox(mailbox);
  EXPECT_EQ(final.problems, std::vector<std::string>{});
  EXPECT_EQ(final.files, 4u) << "three profile report files and the state file";
}

}  // namespace
}  // namespace ovra::testing

// Writers killed with SIGKILL at random moments: hosts in the middle of their exchanges and
// the publisher in the middle of its writes, over and over on one mailbox.  After every kill
// each mailbox file decodes as one whole write (its old or its new content), and the
// leftovers of interrupted writes are never taken for mailbox files.  After each round the
// leftovers are aged past the abandonment age, as if they had waited that long: the writers of
// later rounds clear them, and once one host and one publisher have run to their end, none is
// left.
//
// The writes are made large (reports of hundreds of tabs, states of hundreds of mixes) so
// that a good share of the kills land inside one; the figures printed say how many did.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bridge/json_coding.h"
#include "platform/abandoned_temporaries.h"
#include "tests/reliability/host_world.h"
#include "tests/reliability/reliability_support.h"
#include "tests/support/modification_date.h"

namespace ovra::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kProfiles[] = {"5D1B7A0E-3C2F-4E6B-9A8D-1F2E3D4C5B6A",
                                          "5D1B7A0E-3C2F-4E6B-9A8D-1F2E3D4C5B6A",
                                          "6E2C8B1F-4D3A-4F7C-8B9E-2A3F4E5D6C7B"};
constexpr int kFramesPerHost = 40;
constexpr int kTabScale = 10;  // up to 400 tabs per report
constexpr std::size_t kTitleBytes = 200;
constexpr int kMixScale = 20;  // up to 1,000 mixes per state
constexpr int kMinimumRounds = 12;

TEST(CrashTest, KilledWritersLeaveEveryMailboxFileWhole) {
  HostWorld world;
  const auto mailbox = world.mailbox();
  const auto seed = static_cast<std::uint32_t>(std::random_device{}());
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> delay(5, 2000);  // milliseconds before the kill at the latest
  const auto deadline = Clock::now() + std::chrono::duration<double>(stressSeconds(3));
  const Bridge bridge(mailbox);

  // Built once: every round replays the same writes, which is all the checks need.
  std::vector<std::string> inputs;
  std::uint64_t sequence = 0;
  for (int slot = 0; slot < static_cast<int>(std::size(kProfiles)); ++slot) {
    std::string input;
    for (int index = 0; index < kFramesPerHost; ++index) {
      input += frame(requestBody(kProfiles[slot], tokenReport(slot + 1, ++sequence, kTabScale, kTitleBytes)));
    }
    inputs.push_back(std::move(input));
  }

  int rounds = 0;
  std::uint64_t leftovers = 0;
  std::size_t mostAtOnce = 0;
  std::uint64_t filesChecked = 0;
  for (; rounds < kMinimumRounds || Clock::now() < deadline; ++rounds) {
    SCOPED_TRACE("round " + std::to_string(rounds) + ", seed " + std::to_string(seed));
    std::vector<std::unique_ptr<ChildProcess>> writers;
    for (std::size_t slot = 0; slot < inputs.size(); ++slot) {
      writers.push_back(world.startHost(inputs[slot], "host" + std::to_string(slot)));
    }
    writers.push_back(std::make_unique<ChildProcess>(
        std::vector<std::string>{agentProgram().string(), "publish", mailbox.string(), "60", std::to_string(kMixScale)},
        ChildProcess::Options{.output = world.root / "publisher.output"}));

    // Wait until some writer is in the middle of a write (a new temporary file shows), or for a
    // random moment, then kill them all at once.
    const auto known = strayEntries(mailbox).size();
    const auto until = Clock::now() + std::chrono::milliseconds(delay(random));
    while (Clock::now() < until && strayEntries(mailbox).size() <= known) {
    }
    for (const auto& writer : writers) writer->killGroup(SIGKILL);
    for (const auto& writer : writers) (void)writer->wait();

    const auto scan = scanMailbox(mailbox);
    EXPECT_EQ(scan.problems, std::vector<std::string>{});
    filesChecked += scan.files;

    // Age what this round left (the real clock cannot wait a quarter of an hour).
    const auto stray = strayEntries(mailbox);
    mostAtOnce = std::max(mostAtOnce, stray.size());
    for (const auto& name : stray) {
      if (fs::last_write_time(mailbox / name) > fs::file_time_type::clock::now() - std::chrono::minutes(1)) ++leftovers;
      setModificationDate(mailbox / name, platform::now() - 2 * platform::kAbandonedTemporaryAge);
    }

    // The inventory reads exactly the profile report files: the sum of their tabs, each
    // profile's a whole write; a leftover never adds to it.  A killed host may still be finishing
    // the rename it was in when it was killed (the kill takes effect when the call returns), so
    // the comparison counts only when the files did not change around the inventory.
    const auto storedTabs = [&] {
      std::size_t stored = 0;
      for (const auto& entry : fs::directory_iterator(mailbox)) {
        const auto name = entry.path().filename().string();
        if (name.starts_with("profile-") && name.ends_with(".json")) {
          stored += bridge::decodeReport(readFile(entry.path())).tabs.size();
        }
      }
      return stored;
    };
    for (int attempt = 0;; ++attempt) {
      const std::size_t before = storedTabs();
      const auto tabs = bridge.inventory(true);
      if (storedTabs() != before && attempt < 3) continue;
      EXPECT_EQ(tabs ? tabs->size() : 0u, before);
      break;
    }
  }

  // One host and one publisher that are not killed clear every abandoned temporary.
  const auto finalHost = world.runHost(frame(requestBody(kProfiles[0], tokenReport(1, ++sequence))), "final");
  EXPECT_EQ(finalHost.status, 0) << finalHost.output;
  const auto finalPublisher = runAgent({"publish", mailbox.string(), "0.1", "1"});
  EXPECT_EQ(finalPublisher.status, 0) << finalPublisher.output;
  const auto remaining = strayEntries(mailbox);
  EXPECT_EQ(remaining, std::vector<std::string>{});

  std::printf(
      "crash: %d rounds of %zu writers killed with SIGKILL (seed %u), %llu mailbox files checked whole; "
      "%llu leftovers of interrupted writes, none read, at most %zu in the mailbox at once, %zu after "
      "one host and one publisher ran to their end\n",
      rounds, std::size(kProfiles) + 1, seed, static_cast<unsigned long long>(filesChecked),
      static_cast<unsigned long long>(leftovers), mostAtOnce, remaining.size());
}

}  // namespace
}  // namespace ovra::testing

#include "mpris/mailbox_watch.h"

#include <poll.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "tests/support/temporary_directory.h"

namespace ovra::mpris {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryDirectory;
using testing::writeFile;

// Waiting for the kernel's news: a generous deadline, for a busy machine; the news itself says
// when it came.
constexpr int kDeadlineMs = 60'000;
// After the news a test expects, a short look that nothing else is pending.
constexpr int kQuietMs = 200;

class MailboxWatchTest : public ::testing::Test {
 protected:
  MailboxWatchTest() : mailbox_(root_ / "state" / "org.chromium.Chromium"), watch_({mailbox_}) {}

  // The first news the watch reports within `waitMs`, or none.  (Making a mailbox and its
  // parents may come as several pieces of news, the first about a parent alone.)
  MailboxWatch::Change next(int waitMs = kDeadlineMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (true) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      pollfd entry{.fd = watch_.waitHandle(), .events = POLLIN, .revents = 0};
      if (left <= 0 || ::poll(&entry, 1, static_cast<int>(left)) != 1) return {};
      auto change = watch_.takeChanges().at(0);
      if (change.allProfiles || change.state || !change.profiles.empty()) return change;
    }
  }

  // A file written as the mailbox's writers write: a temporary, then a rename onto the name.
  void replace(const std::string& name) {
    writeFile(mailbox_ / (name + ".tmp-test"), "{}");
    fs::rename(mailbox_ / (name + ".tmp-test"), mailbox_ / name);
  }

  TemporaryDirectory root_;
  fs::path mailbox_;
  MailboxWatch watch_;
};

TEST_F(MailboxWatchTest, TellsWhichReportsAndWhetherTheStateChanged) {
  fs::create_directories(mailbox_);
  const auto appeared = next();
  EXPECT_TRUE(appeared.allProfiles) << "a mailbox that appears is read in full";
  EXPECT_TRUE(appeared.state);

  replace("profile-7C1D5E2A-3B4F-4A6C-9D8E-0F1A2B3C4D5E.json");
  auto change = next();
  EXPECT_EQ(change.profiles, std::set<std::string>{"7C1D5E2A-3B4F-4A6C-9D8E-0F1A2B3C4D5E"});
  EXPECT_FALSE(change.allProfiles);
  EXPECT_FALSE(change.state);

  replace("mix.json");
  change = next();
  EXPECT_TRUE(change.profiles.empty());
  EXPECT_TRUE(change.state);

  fs::remove(mailbox_ / "profile-7C1D5E2A-3B4F-4A6C-9D8E-0F1A2B3C4D5E.json");
  EXPECT_EQ(next().profiles, std::set<std::string>{"7C1D5E2A-3B4F-4A6C-9D8E-0F1A2B3C4D5E"});

  // Files that are no mailbox record, and the writes of temporaries, are no news at all.
  writeFile(mailbox_ / "profile-x.json.tmp-abc", "{}");
  writeFile(mailbox_ / ".mix.json.lock", "");
  replace("notes.txt");
  const auto quiet = next(kQuietMs);
  EXPECT_TRUE(quiet.profiles.empty());
  EXPECT_FALSE(quiet.allProfiles);
  EXPECT_FALSE(quiet.state);
}

TEST_F(MailboxWatchTest, FollowsAMailboxThatGoesAndComesBack) {
  fs::create_directories(mailbox_);
  ASSERT_TRUE(next().allProfiles);
  fs::remove_all(mailbox_);
  EXPECT_TRUE(next().allProfiles) << "a mailbox that went away is read again (as empty)";
  fs::create_directories(mailbox_);
  EXPECT_TRUE(next().allProfiles);
  replace("mix.json");
  EXPECT_TRUE(next().state);
}

}  // namespace
}  // namespace ovra::mpris

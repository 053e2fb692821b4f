/*
 * Tests the process-wide registry that maps a bundle identifier to a bridge, and the static
 * publish that sends one snapshot of mixes to every native browser's bridge. Every test shares one
 * process, so bridges and their mailboxes persist from test to test under the home, bundle and
 * clock that main installs. Each test advances that shared clock first, so any date it checks is
 * newer than anything an earlier test wrote. Before reading mix.json, tests wait for the shared
 * bridge and every native bridge to go idle.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/clock.h"
#include "setup/browser_extension_setup.h"
#include "tests/bridge_app/app_test_support.h"
#include "tests/bridge_app/registry_process.h"

namespace ovra::testing {
namespace {

using Setup = BrowserExtensionSetup;
using Snapshot = std::unordered_map<std::string, Bridge::MixMap>;

class RegistryTest : public ::testing::Test {
 protected:
  // Moving 100 seconds per test means a date check cannot pass on a file left by an earlier test.
  void SetUp() override { processClock.advance(100); }

  // Waits on the same bridges, in the same order, as main does before it exits.
  static void waitForAll() {
    Bridge::shared().waitUntilIdle();
    for (const auto& browser : Setup::nativeBrowsers()) Bridge::bridge(browser.bundleID)->waitUntilIdle();
  }

  // Publishes write into these directories, so they are made first; create_directories does
  // nothing when an earlier test already made them.
  static void createMailboxes() {
    for (const auto& browser : Setup::nativeBrowsers()) {
      std::filesystem::create_directories(*Bridge::bridge(browser.bundleID)->directory());
    }
  }

  // Throws instead of returning an empty optional, so a missing file fails the test with the
  // bundle ID in the message.
  static Bridge::State stateOf(const std::string& bundleID) {
    auto state = readStateFile(*Bridge::bridge(bundleID)->directory());
    if (!state) throw std::runtime_error("no mix.json for " + bundleID);
    return *state;
  }
};

// Eight threads race to make the first lookup; every one must get the same pointer, so the bridges
// are created only once.
TEST_F(RegistryTest, ThreadsReachingTheRegistryFirstAllSeeTheSameBridges) {
  std::vector<Bridge*> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] { seen[i] = Bridge::bridge("com.google.Chrome"); });
  }
  for (auto& thread : threads) thread.join();
  ASSERT_NE(seen[0], nullptr);
  for (Bridge* bridge : seen) EXPECT_EQ(bridge, seen[0]);
}

TEST_F(RegistryTest, SafariIsTheSharedBridge) {
  EXPECT_EQ(Bridge::bridge("com.apple.Safari"), &Bridge::shared());
  EXPECT_EQ(Bridge::bridge("com.apple.Safari"), Bridge::bridge("com.apple.Safari"));
}

// The count of seven and the check against the shared bridge show that no native browser is served
// by the shared bridge.
TEST_F(RegistryTest, EveryNativeBrowserHasOneBridgeOnItsOwnMailbox) {
  std::set<Bridge*> distinct;
  for (const auto& browser : Setup::nativeBrowsers()) {
    SCOPED_TRACE(browser.bundleID);
    Bridge* bridge = Bridge::bridge(browser.bundleID);
    ASSERT_NE(bridge, nullptr);
    EXPECT_EQ(Bridge::bridge(browser.bundleID), bridge);
    EXPECT_EQ(bridge->directory(), Setup::mailboxURL(browser.bundleID));
    distinct.insert(bridge);
  }
  EXPECT_EQ(distinct.size(), 7u);
  EXPECT_FALSE(distinct.contains(&Bridge::shared()));
}

// Lookup is exact: a different case, an empty string, an unknown identifier or a leading space
// each give null.
TEST_F(RegistryTest, OtherIdentifiersFindNoBridge) {
  for (const char* identifier :
       {"com.google.chrome", "", "com.example.Browser", "com.apple.safari", " com.google.Chrome"}) {
    EXPECT_EQ(Bridge::bridge(identifier), nullptr) << '"' << identifier << '"';
  }
}

// Each publish is a full snapshot: a browser missing from it gets empty mixes stamped with the
// current date, and an unknown bundle ID is ignored.
TEST_F(RegistryTest, StaticPublishIsACompleteSnapshotOfEveryBrowser) {
  createMailboxes();
  const std::string tab = Bridge::tabID("default", 1);
  Bridge::publish(
      Snapshot{{"org.mozilla.firefox", {{tab, makeMix(0.5f)}}}, {"com.example.Unknown", {{tab, makeMix(0.9f)}}}});
  waitForAll();
  for (const auto& browser : Setup::nativeBrowsers()) {
    SCOPED_TRACE(browser.bundleID);
    const auto state = stateOf(browser.bundleID);
    EXPECT_EQ(state.date, processClock.now());
    if (browser.bundleID == "org.mozilla.firefox") {
      ASSERT_EQ(state.mixes.size(), 1u);
      EXPECT_EQ(state.mixes.at(tab), makeMix(0.5f));
    } else {
      EXPECT_TRUE(state.mixes.empty());
    }
  }

  // A browser left out of the next snapshot loses its mixes at once.
  processClock.advance(0.1);
  Bridge::publish(Snapshot{{"com.google.Chrome", {{tab, makeMix(0.25f)}}}});
  waitForAll();
  EXPECT_TRUE(stateOf("org.mozilla.firefox").mixes.empty());
  EXPECT_EQ(stateOf("org.mozilla.firefox").date, processClock.now());
  EXPECT_EQ(stateOf("com.google.Chrome").mixes.at(tab), makeMix(0.25f));
}

// A publish with no new mixes and a keep-alive list rewrites only the named browsers; every other
// file keeps the date it already had.
TEST_F(RegistryTest, KeepAliveReachesOnlyTheBrowsersNamed) {
  createMailboxes();
  const std::string tab = Bridge::tabID("default", 2);
  Snapshot everyone;
  for (const auto& browser : Setup::nativeBrowsers()) everyone[browser.bundleID] = {{tab, makeMix(0.1f)}};
  // Two changes in a row, so every bridge has written empty mixes successfully.
  Bridge::publish(everyone);
  Bridge::publish(Snapshot());
  waitForAll();
  // The time of the last write, which the browsers left out of the keep-alive must still carry.
  const platform::Date written = processClock.now();

  processClock.advance(2);
  Bridge::publish(Snapshot(), {"com.brave.Browser"});
  waitForAll();
  for (const auto& browser : Setup::nativeBrowsers()) {
    EXPECT_EQ(stateOf(browser.bundleID).date, browser.bundleID == "com.brave.Browser" ? processClock.now() : written)
        << browser.bundleID;
  }
}

// A parent folder that the group can write makes the mailbox untrusted. The publish then writes
// neither mix.json nor its lock, and it records EPERM with the same problem and fix that
// untrustedLocation reports.
TEST_F(RegistryTest, AMailboxAnotherUserCouldSwapIsNotWrittenAndTheFailureSaysWhyAsTheToolWould) {
  createMailboxes();
  Bridge* chrome = Bridge::bridge("com.google.Chrome");
  const std::filesystem::path mailbox = *chrome->directory();
  const std::filesystem::path folder = mailbox.parent_path();
  // Files left by earlier tests are removed, so the absence checks at the end prove that this
  // publish created nothing.
  std::filesystem::remove(mailbox / "mix.json");
  std::filesystem::remove(mailbox / ".mix.json.lock");
  const auto mode = std::filesystem::status(folder).permissions();
  std::filesystem::permissions(folder, std::filesystem::perms::group_write, std::filesystem::perm_options::add);
  // Asked while the folder is group-writable, so it yields the problem and fix the failure must
  // quote.
  const auto untrusted = Setup::untrustedLocation(mailbox);

  Bridge::publish({{"com.google.Chrome", {{Bridge::tabID("default", 7), makeMix(0.7f)}}}});
  // Read before waiting: the failure must already be recorded when publish returns.
  const auto failure = chrome->lastWriteFailure();
  // Every bridge got the snapshot; none may still be writing when the folder is made safe again.
  waitForAll();
  // Puts back the saved permissions, so the bridges of later tests can write again.
  std::filesystem::permissions(folder, mode);

  ASSERT_TRUE(untrusted.has_value());
  EXPECT_EQ(untrusted->entry, folder);
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->code, std::make_error_code(std::errc::operation_not_permitted));
  EXPECT_EQ(failure->reason, "the mailbox cannot be trusted: " + untrusted->problem + "; " + untrusted->fix);
  EXPECT_FALSE(std::filesystem::exists(mailbox / "mix.json"));
  EXPECT_FALSE(std::filesystem::exists(mailbox / ".mix.json.lock")) << "nothing is made there either";
}

}  // namespace
}  // namespace ovra::testing

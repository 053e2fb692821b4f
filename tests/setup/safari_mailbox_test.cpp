/*
 * Checks, with a fixed clock and a file system that records calls instead of touching the disk,
 * that the Safari development mailbox is the shared bridge's directory. It also checks that
 * publishing state creates the mailbox owner-only (mode 448, octal 0700) before taking the lock
 * and writing mix.json (mode 384, octal 0600). A failed creation must stop both the lock and the
 * write, and the next publication must try again. A bridge aimed at another directory must create
 * no folder at all. main marks the bundle info as a development build before any test runs.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridge/browser_extension_bridge.h"
#include "platform/bundle.h"
#include "platform/clock.h"
#include "setup/browser_extension_setup.h"
#include "tests/support/recording_file_system.h"

namespace ovra::testing {
namespace {

using Bridge = BrowserExtensionBridge;

class SafariDevelopmentMailboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without a home the mailbox has no path, so the test is skipped rather than run against an
    // empty one.
    if (!BrowserExtensionSetup::safariDevelopmentMailbox()) GTEST_SKIP() << "the real user has no home directory";
    mailbox = *BrowserExtensionSetup::safariDevelopmentMailbox();
  }

  std::filesystem::path mailbox;
  platform::ManualClock clock{725760000};
  // Declared after the clock it installs, so it is built after the clock and destroyed before it;
  // scopedFiles and files are ordered the same way.
  platform::ScopedClock scopedClock{clock};
  // The Safari development mailbox lies below the real user's home: record, never write.
  RecordingFileSystem files;
  platform::ScopedFileSystem scopedFiles{files};
};

TEST_F(SafariDevelopmentMailboxTest, TheSharedBridgeUsesIt) {
  EXPECT_EQ(Bridge::shared().directory(), mailbox);
  EXPECT_TRUE(mailbox.string().ends_with("/Library/Application Support/com.ovra.app/Safari Development")) << mailbox;
}

TEST_F(SafariDevelopmentMailboxTest, TheStateWriterCreatesItPrivateBeforeWriting) {
  Bridge bridge(mailbox);
  bridge.publish(Bridge::MixMap());
  bridge.waitUntilIdle();
  EXPECT_EQ(files.calls(), (std::vector<std::string>{"mkdir " + mailbox.string() + " 448",
                                                     "lock " + (mailbox / ".mix.json.lock").string(),
                                                     "write " + (mailbox / "mix.json").string() + " 384"}));
}

TEST_F(SafariDevelopmentMailboxTest, AFailedCreationWritesNothingAndTheNextPublicationRetries) {
  Bridge bridge(mailbox);
  files.failDirectories = true;
  bridge.publish(Bridge::MixMap());
  bridge.waitUntilIdle();
  // Only the failed mkdir is recorded: neither the lock nor the write follows a directory that
  // could not be made.
  EXPECT_EQ(files.calls(), std::vector<std::string>{"mkdir " + mailbox.string() + " 448"});

  files.failDirectories = false;
  clock.advance(0.1);
  bridge.publish(Bridge::MixMap(), false);
  bridge.waitUntilIdle();
  // Four calls in all: the failed mkdir, then a second mkdir, the lock and the write. Creation is
  // therefore tried again rather than remembered as done.
  ASSERT_EQ(files.calls().size(), 4u);
  EXPECT_EQ(files.calls().back(), "write " + (mailbox / "mix.json").string() + " 384");
}

TEST_F(SafariDevelopmentMailboxTest, NoOtherMailboxIsCreatedByTheStateWriter) {
  const std::filesystem::path elsewhere = mailbox.parent_path() / "Browser Extensions" / "com.google.Chrome";
  Bridge bridge(elsewhere);
  bridge.publish(Bridge::MixMap());
  bridge.waitUntilIdle();
  // Outside the Safari development mailbox the writer records no mkdir, only the lock and the
  // write.
  EXPECT_EQ(files.calls(), (std::vector<std::string>{"lock " + (elsewhere / ".mix.json.lock").string(),
                                                     "write " + (elsewhere / "mix.json").string() + " 384"}));
}

}  // namespace
}  // namespace ovra::testing

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // A development build from the start: the mailbox is fixed on first access.
  ovra::platform::InfoDictionary info;
  info.set("OvraSafariDevelopment", true);
  // It lives until main returns, so the development flag stays set for every test.
  ovra::platform::ScopedMainBundleInfo scopedInfo(info);
  return RUN_ALL_TESTS();
}

// Failures of the file system, injected through the platform seam (the Nth write, rename or
// directory creation fails with ENOSPC, EACCES or EIO) and caused for real (a file-size limit,
// a directory where the file should be).  Whatever fails, a mailbox file keeps its old bytes,
// no temporary file stays behind, and each operation ends the way it promises: the exchange
// throws, the state writer keeps its old file and its lastWrite, registration passes the
// error on.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "bridge/browser_extension_bridge.h"
#include "bridge/json_coding.h"
#include "platform/bundle.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "setup/browser_extension_setup.h"
#include "tests/reliability/reliability_support.h"
#include "tests/support/error_of.h"
#include "tests/support/fault_injecting_file_system.h"
#include "tests/support/host_manifest_path.h"
#include "tests/support/installed_app.h"
#include "tests/support/temporary_directory.h"

namespace ovra::testing {
namespace {

namespace fs = std::filesystem;
using Bridge = BrowserExtensionBridge;

constexpr platform::Date kStart = 725'760'000;
const Uuid kProfile = *Uuid::parse("5D1B7A0E-3C2F-4E6B-9A8D-1F2E3D4C5B6A");
const std::string kProfileFile = "profile-5D1B7A0E-3C2F-4E6B-9A8D-1F2E3D4C5B6A.json";

struct Fault {
  FileOperation operation;
  int error;
};

std::string describe(const Fault& fault) {
  return std::string(name(fault.operation)) + " fails with " + std::strerror(fault.error);
}

std::vector<Fault> writeFaults() {
  std::vector<Fault> faults;
  for (const auto operation : {FileOperation::write, FileOperation::rename}) {
    for (const int error : {ENOSPC, EACCES, EIO}) faults.push_back({operation, error});
  }
  return faults;
}

class MailboxFaultTest : public ::testing::Test {
 protected:
  TemporaryDirectory mailbox;
  platform::ManualClock clock{kStart};
  platform::ScopedClock scopedClock{clock};
  FaultInjectingFileSystem files;
  platform::ScopedFileSystem scopedFiles{files};
};

// --- the exchange -------------------------------------------------------------------------

using ExchangeFaultTest = MailboxFaultTest;

TEST_F(ExchangeFaultTest, AFailedStoreThrowsAndLeavesTheOldReportByteForByte) {
  const Bridge bridge(mailbox.path());
  for (const auto& fault : writeFaults()) {
    for (const std::uint64_t nth : {std::uint64_t{1}, std::uint64_t{2}}) {
      SCOPED_TRACE(describe(fault) + ", call " + std::to_string(nth));
      files.clear();
      (void)bridge.exchange(report({1, 2}), kProfile);

      clock.advance(1);
      files.failNth(fault.operation, nth, fault.error);
      for (std::uint64_t call = 1; call < nth; ++call) {
        EXPECT_NO_THROW((void)bridge.exchange(report({static_cast<std::int64_t>(call)}), kProfile));
      }
      const std::string before = readFile(mailbox / kProfileFile);
      EXPECT_EQ(errorOf([&] { (void)bridge.exchange(report({7, 8, 9}), kProfile); }), fault.error);
      EXPECT_EQ(readFile(mailbox / kProfileFile), before);
      EXPECT_EQ(strayEntries(mailbox.path()), std::vector<std::string>{});

      // The next exchange stores again.
      files.clear();
      EXPECT_NO_THROW((void)bridge.exchange(report({99}), kProfile));
      EXPECT_EQ(bridge::decodeReport(readFile(mailbox / kProfileFile)).tabs.back().id, 99);
    }
  }
}

TEST_F(ExchangeFaultTest, FailedReadsCountAsMissingFiles) {
  const Bridge bridge(mailbox.path());
  (void)bridge.exchange(report({1, 2}), kProfile);
  publishState(mailbox.path(), clock.now(), {{Bridge::tabID(kProfile.string(), 3), Bridge::Mix{}}});

  struct Case {
    FileOperation operation;
    std::uint64_t nth;  // 1: the previous report, 2: the state file
    std::size_t storedTabs;
    bool active;
  };
  const Case cases[] = {
      {FileOperation::fileSize, 1, 1, true},
      {FileOperation::readFile, 1, 1, true},
      {FileOperation::fileSize, 2, 3, false},
      {FileOperation::readFile, 2, 3, false},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(std::string(name(test.operation)) + " fails on call " + std::to_string(test.nth));
    (void)bridge.exchange(report({1, 2}), kProfile);
    files.failNth(test.operation, test.nth, EIO);
    const auto answer = bridge.exchange(report({3}, /*carryOver=*/true), kProfile);
    files.clear();
    EXPECT_EQ(bridge::decodeReport(readFile(mailbox / kProfileFile)).tabs.size(), test.storedTabs);
    EXPECT_EQ(answer.active, test.active);
    EXPECT_EQ(answer.mixes.size(), test.active ? 1u : 0u);
  }
}

TEST(ExchangeRealFailureTest, ARenameOntoADirectoryThrowsAndLeavesNoTemporaryFile) {
  TemporaryDirectory mailbox;
  fs::create_directory(mailbox / kProfileFile);
  const Bridge bridge(mailbox.path());
  EXPECT_EQ(errorOf([&] { (void)bridge.exchange(report({1}), kProfile); }), EISDIR);
  EXPECT_TRUE(fs::is_directory(mailbox / kProfileFile));
  EXPECT_EQ(strayEntries(mailbox.path()), std::vector<std::string>{});
}

TEST(ExchangeRealFailureTest, AWriteCutShortByTheFileSizeLimitThrowsAndLeavesNoTemporaryFile) {
  // The agent stores a small report, lowers its file-size limit below the next one and stores
  // that: write(2) fails with EFBIG inside the real atomic replacement.
  TemporaryDirectory mailbox;
  const auto outcome = runAgent({"exchange-past-size-limit", mailbox.path().string()});
  EXPECT_EQ(outcome.status, 0) << outcome.output;
  EXPECT_NE(outcome.output.find("exchange failed: " + std::to_string(EFBIG)), std::string::npos) << outcome.output;
  const auto stored = bridge::decodeReport(readFile(mailbox / ("profile-" + std::string(kAgentProfile) + ".json")));
  EXPECT_EQ(stored.tabs.size(), 1u);
  EXPECT_EQ(strayEntries(mailbox.path()), std::vector<std::string>{});
}

// --- the state writer ----------------------------------------------------------------------

using StateWriterFaultTest = MailboxFaultTest;

TEST_F(StateWriterFaultTest, AFailedWriteKeepsTheOldFileAndTheTimeOfTheLastGoodWrite) {
  for (const auto& fault : writeFaults()) {
    SCOPED_TRACE(describe(fault));
    files.clear();
    clock.set(kStart);
    Bridge bridge(mailbox.path());
    const auto writes = [&] { return files.calls(FileOperation::write); };

    bridge.publish({{"a", mixWithGain(1)}});
    bridge.waitUntilIdle();
    const std::string before = readFile(mailbox / "mix.json");
    const auto afterFirst = writes();

    // A change is written at once; this write fails.
    clock.set(kStart + 0.5);
    files.failNth(fault.operation, 1, fault.error);
    bridge.publish({{"a", mixWithGain(2)}});
    bridge.waitUntilIdle();
    EXPECT_EQ(writes(), afterFirst + 1);
    EXPECT_EQ(readFile(mailbox / "mix.json"), before);
    EXPECT_EQ(strayEntries(mailbox.path()), std::vector<std::string>{});

    // The same mixes again: measured against the last good write (kStart), not the failed one,
    // so nothing happens before kStart + 1.5 and a retry happens then.
    clock.set(kStart + 1.4);
    bridge.publish({{"a", mixWithGain(2)}});
    bridge.waitUntilIdle();
    EXPECT_EQ(writes(), afterFirst + 1);

    clock.set(kStart + 1.5);
    bridge.publish({{"a", mixWithGain(2)}});
    bridge.waitUntilIdle();
    EXPECT_EQ(writes(), afterFirst + 2);
    const auto state = bridge::decodeState(readFile(mailbox / "mix.json"));
    EXPECT_EQ(state.date, kStart + 1.5);
    EXPECT_EQ(state.mixes.at("a").gain, 2.0f);
  }
}

TEST_F(StateWriterFaultTest, AFailedFirstWriteIsRetriedAtOnce) {
  Bridge bridge(mailbox.path());
  files.failNth(FileOperation::rename, 1, ENOSPC);
  bridge.publish({}, false);
  bridge.waitUntilIdle();
  EXPECT_FALSE(fs::exists(mailbox / "mix.json"));
  // No good write yet: even empty mixes without keepAlive go on to write.
  bridge.publish({}, false);
  bridge.waitUntilIdle();
  EXPECT_EQ(files.calls(FileOperation::rename), 2u);
  EXPECT_TRUE(bridge::decodeState(readFile(mailbox / "mix.json")).mixes.empty());
}

// --- registration --------------------------------------------------------------------------

class RegistrationFaultTest : public ::testing::Test, public InstalledApp {
 protected:
  FaultInjectingFileSystem files;
  platform::ScopedFileSystem scopedFiles{files};
};

TEST_F(RegistrationFaultTest, PassesTheFileSystemsErrorOnAndKeepsTheOldManifest) {
  const auto& chrome = BrowserExtensionSetup::nativeBrowsers().front();
  const fs::path manifest = hostManifestBelow(home, *chrome.nativeDirectory);
  const fs::path manifestDirectory = manifest.parent_path();
  BrowserExtensionSetup::registerHost(chrome);
  const std::string before = readFile(manifest);

  struct Case {
    const char* step;
    FileOperation operation;
    std::uint64_t nth;
  };
  const Case cases[] = {
      {"the mailbox directory", FileOperation::createDirectory, 1},
      {"the manifest directory", FileOperation::createDirectory, 2},
      {"the manifest's bytes", FileOperation::write, 1},
      {"the manifest's replacement", FileOperation::rename, 1},
  };
  for (const auto& test : cases) {
    for (const int error : {ENOSPC, EACCES, EIO}) {
      SCOPED_TRACE(std::string(test.step) + " fails with " + std::strerror(error));
      files.clear();
      files.failNth(test.operation, test.nth, error);
      EXPECT_EQ(errorOf([&] { BrowserExtensionSetup::registerHost(chrome); }), error);
      EXPECT_EQ(readFile(manifest), before);
      EXPECT_EQ(strayEntries(manifestDirectory), std::vector<std::string>{});
    }
  }
}

}  // namespace
}  // namespace ovra::testing

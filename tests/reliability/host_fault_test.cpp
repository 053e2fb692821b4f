// The real host, started as Chrome starts it, facing hostile input and an unusable mailbox:
// each ends with the decoding or exchange failure (status 1 and its one line), never a crash,
// and leaves the mailbox as it was.

#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "bridge/json_coding.h"
#include "tests/reliability/host_world.h"
#include "tests/reliability/reliability_support.h"

namespace ovra::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kProfile = "5D1B7A0E-3C2F-4E6B-9A8D-1F2E3D4C5B6A";
constexpr std::string_view kExchangeFailed = "Ovra browser helper: Could not exchange a browser message.\n";
constexpr std::size_t kLauncherSignalBase = 128;

std::string profileFile() { return "profile-" + std::string(kProfile) + ".json"; }

TEST(HostFaultTest, ARequestOfTwoMillionBytesOfNestedArraysEndsWithTheDecodingFailure) {
  HostWorld world;
  std::string body = R"({"profile":")" + std::string(kProfile) + R"(","version":1,"tabs":[],"unknown":)";
  const std::size_t depth = (2'000'000 - body.size() - 1) / 2;
  body += std::string(depth, '[') + std::string(depth, ']') + "}";
  body.resize(2'000'000, ' ');
  ASSERT_EQ(body.size(), 2'000'000u);

  const auto outcome = world.runHost(frame(body), "nested");
  EXPECT_EQ(outcome.status, 1) << outcome.output.substr(0, 2000);
  EXPECT_EQ(outcome.output, kExchangeFailed);
  EXPECT_FALSE(fs::exists(world.mailbox() / profileFile()));
}

// The user the host runs as when the mailbox is made read-only.  Root passes every permission
// check, so a root test process runs the host as "nobody" instead, in a tree that nobody owns;
// any other user is refused by the permission bits alone.
struct HostUser {
  std::optional<uid_t> uid;
  std::optional<gid_t> gid;
};

HostUser unprivilegedUser() {
  if (::geteuid() != 0) return {};
  const passwd* entry = ::getpwnam("nobody");
  return {entry != nullptr ? entry->pw_uid : 65534, entry != nullptr ? entry->pw_gid : 65534};
}

void giveTreeTo(const fs::path& root, const HostUser& user) {
  if (!user.uid) return;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    ASSERT_EQ(::lchown(entry.path().c_str(), *user.uid, *user.gid), 0) << entry.path();
  }
  ASSERT_EQ(::lchown(root.c_str(), *user.uid, *user.gid), 0);
}

TEST(HostFaultTest, AMissingOrReadOnlyMailboxEndsTheHostWithTheExchangeFailure) {
  const std::string request = frame(requestBody(kProfile, report({1, 2})));
  const std::string laterRequest = frame(requestBody(kProfile, report({3})));
  for (const bool readOnly : {false, true}) {
    SCOPED_TRACE(readOnly ? "read-only mailbox" : "missing mailbox");
    HostWorld world;
    const HostUser user = readOnly ? unprivilegedUser() : HostUser{};
    giveTreeTo(world.root.path(), user);
    ChildProcess::Options options;
    options.uid = user.uid;
    options.gid = user.gid;

    std::string before;
    if (readOnly) {
      const auto first = world.runHost(request, "first", options);
      ASSERT_EQ(first.status, 0) << first.output << (user.uid ? " (running as nobody)" : "");
      before = readFile(world.mailbox() / profileFile());
      fs::permissions(world.mailbox(), fs::perms::owner_read | fs::perms::owner_exec);
    } else {
      fs::remove_all(world.mailbox());
    }

    const auto outcome = world.runHost(laterRequest, "later", options);
    EXPECT_EQ(outcome.status, 1) << outcome.output;
    EXPECT_EQ(outcome.output, kExchangeFailed);
    if (readOnly) {
      EXPECT_EQ(readFile(world.mailbox() / profileFile()), before);
      EXPECT_EQ(strayEntries(world.mailbox()), std::vector<std::string>{});
    } else {
      EXPECT_FALSE(fs::exists(world.mailbox())) << "only registration creates a mailbox";
    }
  }
}

TEST(HostFaultTest, AHostCutOffInTheMiddleOfAWriteLeavesTheOldReportAndAnIgnoredLeftover) {
  HostWorld world;
  ASSERT_EQ(world.runHost(frame(requestBody(kProfile, tokenReport(1, 1))), "first").status, 0);
  const std::string before = readFile(world.mailbox() / profileFile());

  // A file-size limit far below the next report: the kernel ends the host with SIGXFSZ in the
  // middle of writing its temporary file, which is left behind.
  ChildProcess::Options limited;
  limited.fileSizeLimit = 16 * 1024;
  const auto cut = world.runHost(frame(requestBody(kProfile, tokenReport(1, 39, 10, 200))), "cut", limited);
  EXPECT_EQ(cut.status, static_cast<int>(kLauncherSignalBase) + SIGXFSZ) << cut.output;
  EXPECT_EQ(readFile(world.mailbox() / profileFile()), before);
  const auto leftovers = strayEntries(world.mailbox());
  ASSERT_EQ(leftovers.size(), 1u);
  EXPECT_EQ(fs::file_size(world.mailbox() / leftovers.front()), 16u * 1024);

  // The leftover is never taken for a mailbox file: the inventory lists the old report, and the
  // next host stores over it as usual.
  const Bridge bridge(world.mailbox());
  const auto tabs = bridge.inventory(true);
  ASSERT_TRUE(tabs.has_value());
  EXPECT_EQ(tabs->size(), tokenReport(1, 1).tabs.size());
  const auto next = world.runHost(frame(requestBody(kProfile, tokenReport(1, 2))), "next");
  EXPECT_EQ(next.status, 0) << next.output;
  EXPECT_EQ(checkTokenTabs(bridge::decodeReport(readFile(world.mailbox() / profileFile())).tabs), std::nullopt);
  EXPECT_EQ(bridge.inventory(true)->size(), tokenReport(1, 2).tabs.size());
  EXPECT_EQ(strayEntries(world.mailbox()), leftovers);
}

TEST(HostFaultTest, APublisherCutOffInTheMiddleOfAWriteLeavesTheOldStateAndAnIgnoredLeftover) {
  HostWorld world;
  const auto outcome = runAgent({"publish-past-size-limit", world.mailbox().string()});
  EXPECT_EQ(outcome.status, static_cast<int>(kLauncherSignalBase) + SIGXFSZ) << outcome.output;
  const auto state = bridge::decodeState(readFile(world.mailbox() / "mix.json"));
  EXPECT_EQ(state.mixes, tokenMixes(1));
  ASSERT_EQ(strayEntries(world.mailbox()).size(), 1u);

  // A host answers from the old state: active, with nothing for its tabs.
  const auto answer = world.runHost(frame(requestBody(kProfile, report({1}))), "after");
  EXPECT_EQ(answer.status, 0) << answer.output;
  EXPECT_NE(answer.output.find(R"("active":true)"), std::string::npos) << answer.output;
  EXPECT_EQ(Bridge(world.mailbox()).inventory(true)->size(), 1u);
}

}  // namespace
}  // namespace ovra::testing

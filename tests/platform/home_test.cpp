/*
 * Checks how the home lookups pick a directory. processHomeDirectory takes HOME when it is
 * absolute. When HOME is empty or unset, it falls back to the password-database entry, and when
 * HOME is relative it gives nothing. userDatabaseHomeDirectory ignores HOME entirely.
 * applicationGroupContainer builds Library/Group Containers/<group> below the database home and
 * creates it through the file-system seam that ScopedFileSystem swaps for a recording fake.
 * ScopedEnvironmentVariable restores HOME when each test ends.
 */
#include "platform/home.h"

#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/file_system.h"
#include "tests/support/recording_file_system.h"
#include "tests/support/scoped_environment_variable.h"

namespace ovra::platform {
namespace {

using testing::RecordingFileSystem;
using testing::ScopedEnvironmentVariable;

// Reads the reference answer straight from getpwuid for the real user id, so expectations never
// depend on HOME. An entry with no directory, or an empty one, counts as no home.
std::optional<std::filesystem::path> expectedUserDatabaseHome() {
  const passwd* entry = ::getpwuid(::getuid());
  if (entry == nullptr || entry->pw_dir == nullptr || *entry->pw_dir == '\0') return std::nullopt;
  return std::filesystem::path(entry->pw_dir);
}

TEST(HomeTest, ProcessHomeIsHomeUnlessUnsetOrEmpty) {
  const ScopedEnvironmentVariable home("HOME", "/somewhere/else");
  EXPECT_EQ(processHomeDirectory(), std::filesystem::path("/somewhere/else"));
  home.set("");
  // An empty HOME is handled like an unset one, not as a relative path.
  EXPECT_EQ(processHomeDirectory(), expectedUserDatabaseHome());
  home.unset();
  EXPECT_EQ(processHomeDirectory(), expectedUserDatabaseHome());
}

// A relative HOME would put every file below whatever folder the program was started in.
TEST(HomeTest, ARelativeHomeIsNoHome) {
  const ScopedEnvironmentVariable home("HOME", "relative/home");
  EXPECT_EQ(processHomeDirectory(), std::nullopt);
  home.set("./home");
  EXPECT_EQ(processHomeDirectory(), std::nullopt);
}

TEST(HomeTest, UserDatabaseHomeIgnoresHome) {
  const ScopedEnvironmentVariable home("HOME", "/somewhere/else");
  EXPECT_EQ(userDatabaseHomeDirectory(), expectedUserDatabaseHome());
}

TEST(ApplicationGroupContainerTest, IsCreatedPrivateBelowTheUserDatabaseHome) {
  const auto home = expectedUserDatabaseHome();
  // Without a database home there is nothing to build the container path from, so the test is
  // skipped rather than failed.
  if (!home) GTEST_SKIP() << "no home directory in the user database";
  const ScopedEnvironmentVariable scopedHome("HOME", "/somewhere/else");
  RecordingFileSystem fs;
  ScopedFileSystem scoped(fs);
  const auto expected = *home / "Library" / "Group Containers" / "group.com.ovra";
  EXPECT_EQ(applicationGroupContainer("group.com.ovra"), expected);
  // Exactly one call reaches the file system: a mkdir of the full path with owner-only bits.
  // to_string prints 0700 in decimal, as 448.
  EXPECT_EQ(fs.calls(), std::vector<std::string>{"mkdir " + expected.string() + " " + std::to_string(0700)});

  // Once directory creation fails, no path is returned, even though one could be computed.
  fs.failDirectories = true;
  EXPECT_EQ(applicationGroupContainer("group.com.ovra"), std::nullopt);
}

TEST(ApplicationGroupContainerTest, RefusesAnythingButOnePlainComponent) {
  RecordingFileSystem fs;
  ScopedFileSystem scoped(fs);
  using namespace std::string_view_literals;
  // Each name is something other than one plain component. The last holds an embedded NUL, which
  // the sv literal keeps because its length comes from the literal, not from strlen.
  for (const auto group : {""sv, "."sv, ".."sv, "a/b"sv, "/abs"sv, "group/"sv, "../x"sv, "gr\0up"sv}) {
    EXPECT_EQ(applicationGroupContainer(group), std::nullopt) << '"' << group << '"';
  }
  // Every refusal happens before any file-system call is made.
  EXPECT_TRUE(fs.calls().empty());
}

}  // namespace
}  // namespace ovra::platform

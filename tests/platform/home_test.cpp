#include "platform/home.h"

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <system_error>

#include "platform/file_system.h"

namespace ovra::platform {
namespace {

// Restores HOME when the test ends.
class ScopedHome {
 public:
  ScopedHome() {
    if (const char* home = ::getenv("HOME")) saved_ = home;
  }
  ~ScopedHome() {
    if (saved_) {
      ::setenv("HOME", saved_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }
  ScopedHome(const ScopedHome&) = delete;
  ScopedHome& operator=(const ScopedHome&) = delete;

 private:
  std::optional<std::string> saved_;
};

std::optional<std::filesystem::path> expectedUserDatabaseHome() {
  const passwd* entry = ::getpwuid(::getuid());
  if (entry == nullptr || entry->pw_dir == nullptr || *entry->pw_dir == '\0') return std::nullopt;
  return std::filesystem::path(entry->pw_dir);
}

// Records directory creation instead of touching the real home directory.
class RecordingFileSystem final : public FileSystem {
 public:
  std::optional<std::uint64_t> fileSize(const std::filesystem::path&) override { return std::nullopt; }
  std::optional<std::string> readFile(const std::filesystem::path&, std::uint64_t) override {
    return std::nullopt;
  }
  std::optional<std::vector<std::string>> listDirectory(const std::filesystem::path&) override {
    return std::nullopt;
  }
  void createDirectories(const std::filesystem::path& directory, std::optional<mode_t> mode) override {
    created.emplace_back(directory, mode);
    if (fail) throw std::system_error(EACCES, std::generic_category(), "mkdir");
  }
  void replaceAtomically(const std::filesystem::path&, std::string_view, mode_t) override {}
  bool isExecutableFile(const std::filesystem::path&) override { return false; }

  std::vector<std::pair<std::filesystem::path, std::optional<mode_t>>> created;
  bool fail = false;
};

TEST(HomeTest, ProcessHomeIsHomeUnlessUnsetOrEmpty) {
  ScopedHome restore;
  ::setenv("HOME", "/somewhere/else", 1);
  EXPECT_EQ(processHomeDirectory(), std::filesystem::path("/somewhere/else"));
  ::setenv("HOME", "", 1);
  EXPECT_EQ(processHomeDirectory(), expectedUserDatabaseHome());
  ::unsetenv("HOME");
  EXPECT_EQ(processHomeDirectory(), expectedUserDatabaseHome());
}

TEST(HomeTest, UserDatabaseHomeIgnoresHome) {
  ScopedHome restore;
  ::setenv("HOME", "/somewhere/else", 1);
  EXPECT_EQ(userDatabaseHomeDirectory(), expectedUserDatabaseHome());
}

TEST(ApplicationGroupContainerTest, IsCreatedPrivateBelowTheUserDatabaseHome) {
  const auto home = expectedUserDatabaseHome();
  if (!home) GTEST_SKIP() << "no home directory in the user database";
  ScopedHome restore;
  ::setenv("HOME", "/somewhere/else", 1);
  RecordingFileSystem fs;
  ScopedFileSystem scoped(fs);
  const auto expected = *home / "Library" / "Group Containers" / "group.com.ovra";
  EXPECT_EQ(applicationGroupContainer("group.com.ovra"), expected);
  ASSERT_EQ(fs.created.size(), 1u);
  EXPECT_EQ(fs.created[0].first, expected);
  EXPECT_EQ(fs.created[0].second, std::optional<mode_t>(0700));

  fs.fail = true;
  EXPECT_EQ(applicationGroupContainer("group.com.ovra"), std::nullopt);
}

TEST(ApplicationGroupContainerTest, RefusesAnythingButOnePlainComponent) {
  RecordingFileSystem fs;
  ScopedFileSystem scoped(fs);
  using namespace std::string_view_literals;
  for (const auto group : {""sv, "."sv, ".."sv, "a/b"sv, "/abs"sv, "group/"sv, "../x"sv, "gr\0up"sv}) {
    EXPECT_EQ(applicationGroupContainer(group), std::nullopt) << '"' << group << '"';
  }
  EXPECT_TRUE(fs.created.empty());
}

}  // namespace
}  // namespace ovra::platform

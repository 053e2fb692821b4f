/*
 * Tests the system FileSystem: replaceAtomically writing through a hidden temporary that is then
 * renamed, bounded readFile, fileSize, listDirectory, isExecutableFile, createDirectories with
 * exact modes, and the ScopedFileSystem seam. Helpers set the process umask and lower RLIMIT_FSIZE
 * so failures can be provoked for any user, root included. Each failure case also lists the
 * directory afterwards to show no temporary or partial file was left behind.
 */
#include "platform/file_system.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "platform/internal/atomic_replace.h"
#include "tests/support/error_of.h"
#include "tests/support/forwarding_file_system.h"
#include "tests/support/temporary_directory.h"

namespace ovra::platform {
namespace {

using testing::errorOf;
using testing::TemporaryDirectory;

// Keeps permission bits plus setuid, setgid and sticky (mask 07777); a failed stat gives 0, which
// matches no expected mode.
mode_t modeOf(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// Listing order is not fixed, so names are sorted before comparing; a failed listing becomes an
// empty vector.
std::vector<std::string> sortedListing(const std::filesystem::path& directory) {
  auto names = systemFileSystem().listDirectory(directory).value_or(std::vector<std::string>{});
  std::sort(names.begin(), names.end());
  return names;
}

// Restores the process's umask when the test ends.
class ScopedUmask {
 public:
  // umask returns the old mask while setting the new one, and the destructor puts the old mask
  // back; copying is deleted so the mask is never restored twice.
  explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(previous_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t previous_;
};

// Makes writes to regular files fail (EFBIG) beyond `limit` bytes while it lives; this works
// for root as well, unlike permission tricks.
class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(rlim_t limit) {
    ::getrlimit(RLIMIT_FSIZE, &previous_);
    // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of the signal's
    // default action ending the process.
    previousHandler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = previous_;
    lowered.rlim_cur = limit;
    // Only the soft limit is lowered, so the destructor can raise it back; active_ records whether
    // setrlimit succeeded so the test can skip.
    active_ = ::setrlimit(RLIMIT_FSIZE, &lowered) == 0;
  }
  ~ScopedFileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &previous_);
    ::signal(SIGXFSZ, previousHandler_);
  }
  ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
  ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;
  [[nodiscard]] bool active() const { return active_; }

 private:
  rlimit previous_{};
  sighandler_t previousHandler_ = SIG_DFL;
  bool active_ = false;
};

class FileSystemTest : public ::testing::Test {
 protected:
  FileSystem& fs = systemFileSystem();
  TemporaryDirectory dir;
};

// --- replaceAtomically ---------------------------------------------------------------------

TEST_F(FileSystemTest, ReplaceCreatesTheFileWithTheModeAndLeavesNothingElse) {
  ScopedUmask umask(022);
  const auto target = dir / "profile-default.json";
  fs.replaceAtomically(target, "first", kPrivateFileMode);
  EXPECT_EQ(testing::readFile(target), "first");
  EXPECT_EQ(modeOf(target), 0600u);

  // The second write changes an existing target's mode from 0600 to 0640, so the mode is applied
  // on every replacement, not just on creation.
  fs.replaceAtomically(target, std::string(100000, 'x'), 0640);
  EXPECT_EQ(testing::readFile(target), std::string(100000, 'x'));
  EXPECT_EQ(modeOf(target), 0640u);

  fs.replaceAtomically(target, "", kPrivateFileMode);
  EXPECT_EQ(testing::readFile(target), "");
  // An empty payload still replaces the content, and after three writes only the target remains,
  // with no temporary left over.
  EXPECT_EQ(sortedListing(dir.path()), std::vector<std::string>{"profile-default.json"});
}

TEST_F(FileSystemTest, ReplaceIntoAMissingDirectoryThrowsAndCreatesNothing) {
  const auto missing = dir / "missing";
  // errorOf yields the errno of the thrown error; the missing parent is not created on the way.
  EXPECT_EQ(errorOf([&] { fs.replaceAtomically(missing / "mix.json", "x", 0600); }), ENOENT);
  EXPECT_FALSE(std::filesystem::exists(missing));
  EXPECT_TRUE(sortedListing(dir.path()).empty());
}

TEST_F(FileSystemTest, ReplaceOverADirectoryFailsAtRenameAndRemovesTheTemporaryFile) {
  std::filesystem::create_directory(dir / "mix.json");
  // Renaming a file onto a directory fails with EISDIR, and the temporary written before the
  // rename is removed, so only the directory is listed.
  EXPECT_EQ(errorOf([&] { fs.replaceAtomically(dir / "mix.json", "x", 0600); }), EISDIR);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "mix.json"));
  EXPECT_EQ(sortedListing(dir.path()), std::vector<std::string>{"mix.json"});
}

TEST_F(FileSystemTest, FailedWriteLeavesTheOldTargetByteForByte) {
  const auto target = dir / "mix.json";
  const std::string old = "{\"old\":true}";
  testing::writeFile(target, old);
  {
    ScopedFileSizeLimit limit(4096);
    if (!limit.active()) GTEST_SKIP() << "cannot lower RLIMIT_FSIZE";
    // The 4096-byte limit is far below the 64 KiB payload, so writing the temporary fails with
    // EFBIG before any rename and the target keeps its old bytes.
    EXPECT_EQ(errorOf([&] { fs.replaceAtomically(target, std::string(64 * 1024, 'n'), 0600); }), EFBIG);
  }
  EXPECT_EQ(testing::readFile(target), old);
  EXPECT_EQ(sortedListing(dir.path()), std::vector<std::string>{"mix.json"});
}

TEST_F(FileSystemTest, ReplaceRefusesATargetThatNamesNoFileAndCreatesNothing) {
  // A trailing slash, "." and ".." name no file inside a directory, so each is refused with EINVAL
  // and nothing is created.
  for (const std::string& target : {dir.path().string() + "/", (dir / ".").string(), (dir / "..").string()}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(errorOf([&] { fs.replaceAtomically(target, "x", 0600); }), EINVAL);
  }
  EXPECT_TRUE(sortedListing(dir.path()).empty());
}

TEST_F(FileSystemTest, ReplaceWorksForTheLongestFileName) {
  // The name is 255 characters long, so its temporary cannot be the whole name plus a suffix and
  // still fit the bound the template test checks.
  const std::string name = std::string(250, 'n') + ".json";
  fs.replaceAtomically(dir / name, "long", 0600);
  EXPECT_EQ(testing::readFile(dir / name), "long");
  EXPECT_EQ(sortedListing(dir.path()), std::vector<std::string>{name});
}

TEST(TemporaryFileTemplateTest, NeverLooksLikeAMailboxFile) {
  for (const std::string& target :
       {std::string("mix.json"), std::string("profile-default.json"), std::string(255, 'p')}) {
    // Even a 255-character target yields a template of at most 255 characters, so the embedded
    // target is shortened.
    const std::string name = platform::internal::temporaryFileTemplate(target);
    SCOPED_TRACE(target);
    EXPECT_EQ(name.front(), '.');  // hidden, and never starts with "profile-"
    EXPECT_TRUE(name.ends_with(".tmp-XXXXXX")) << name;
    EXPECT_LE(name.size(), 255u);
    // mkstemp turns the six X into letters and digits only, so no name made from the template
    // ends in ".json".
  }
}

// --- reading ------------------------------------------------------------------------------

TEST_F(FileSystemTest, ReadFileHonoursTheLimit) {
  testing::writeFile(dir / "ten", "0123456789");
  testing::writeFile(dir / "empty", "");
  EXPECT_EQ(fs.readFile(dir / "ten", 10), "0123456789");
  EXPECT_EQ(fs.readFile(dir / "ten", 1000000), "0123456789");
  // The limit is inclusive: a 10-byte file reads at limit 10 but not at 9, and limit 0 admits only
  // an empty file.
  EXPECT_EQ(fs.readFile(dir / "ten", 9), std::nullopt);
  EXPECT_EQ(fs.readFile(dir / "ten", 0), std::nullopt);
  EXPECT_EQ(fs.readFile(dir / "empty", 0), "");

  const std::string big(200000, 'b');  // several read chunks
  testing::writeFile(dir / "big", big);
  EXPECT_EQ(fs.readFile(dir / "big", big.size()), big);
  // 200000 bytes at exactly its size succeed and one byte less fails, across several read chunks.
  EXPECT_EQ(fs.readFile(dir / "big", big.size() - 1), std::nullopt);
  // Room for a parser to read past the end without a copy of the text.
  for (const auto* name : {"ten", "empty", "big"}) {
    const auto read = fs.readFile(dir / name, big.size());
    ASSERT_TRUE(read) << name;
    // Every result, the empty one included, carries at least kReadSlack spare bytes of capacity
    // beyond its size.
    EXPECT_GE(read->capacity() - read->size(), kReadSlack) << name;
  }
#ifdef __linux__
  // A file the system sizes as empty is still read to its end, not to the size it was given.
  const auto status = fs.readFile("/proc/self/status", 1'000'000);
  ASSERT_TRUE(status);
  EXPECT_NE(status->find("Name:"), std::string::npos);
#endif
}

TEST_F(FileSystemTest, ReadFileRejectsWhatIsNotARegularFile) {
  EXPECT_EQ(fs.readFile(dir / "missing", 100), std::nullopt);
  // A directory is refused just like a missing path.
  EXPECT_EQ(fs.readFile(dir.path(), 100), std::nullopt);
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(fs.readFile(dir / "fifo", 100), std::nullopt);  // and does not block
}

TEST_F(FileSystemTest, FileSizeIsForRegularFilesOnly) {
  testing::writeFile(dir / "file", "12345");
  std::filesystem::create_symlink(dir / "file", dir / "link");
  EXPECT_EQ(fs.fileSize(dir / "file"), 5u);
  // The symlink is followed, so its size is the file's; a directory or missing path has no size.
  EXPECT_EQ(fs.fileSize(dir / "link"), 5u);
  EXPECT_EQ(fs.fileSize(dir.path()), std::nullopt);
  EXPECT_EQ(fs.fileSize(dir / "missing"), std::nullopt);
}

TEST_F(FileSystemTest, ListDirectoryIncludesHiddenEntriesButNotDots) {
  testing::writeFile(dir / "a.json", "");
  testing::writeFile(dir / ".hidden", "");
  std::filesystem::create_directory(dir / "sub");
  EXPECT_EQ(sortedListing(dir.path()), (std::vector<std::string>{".hidden", "a.json", "sub"}));
  // An empty directory gives an empty vector, distinct from nullopt for a missing path or a
  // regular file.
  EXPECT_EQ(fs.listDirectory(dir / "sub"), std::vector<std::string>{});
  EXPECT_EQ(fs.listDirectory(dir / "missing"), std::nullopt);
  EXPECT_EQ(fs.listDirectory(dir / "a.json"), std::nullopt);
}

TEST_F(FileSystemTest, IsExecutableFile) {
  testing::writeFile(dir / "tool", "#!/bin/sh\n");
  testing::writeFile(dir / "data", "");
  ::chmod((dir / "tool").c_str(), 0755);
  ::chmod((dir / "data").c_str(), 0644);
  EXPECT_TRUE(fs.isExecutableFile(dir / "tool"));
  EXPECT_FALSE(fs.isExecutableFile(dir / "data"));
  // A directory has execute bits but is not a file, so it does not count.
  EXPECT_FALSE(fs.isExecutableFile(dir.path()));
  EXPECT_FALSE(fs.isExecutableFile(dir / "missing"));
}

// --- createDirectories --------------------------------------------------------------------

TEST_F(FileSystemTest, CreatedDirectoriesGetExactlyTheModeWhateverTheUmask) {
  struct Case {
    mode_t mode;
    mode_t umask;
  };
  // Umask 077 would strip 0755 to 0700 and umask 022 would strip 0775 to 0755, yet every level
  // must come out at exactly the requested mode; umask 0 checks nothing is added.
  for (const Case c :
       {Case{0700, 077}, Case{0700, 022}, Case{0700, 0}, Case{0755, 077}, Case{0755, 0}, Case{0775, 022}}) {
    SCOPED_TRACE(::testing::Message() << std::oct << "mode " << c.mode << " umask " << c.umask);
    ScopedUmask umask(c.umask);
    // Each case gets its own top directory, named from the mode and umask in decimal, so no case
    // meets directories made by another.
    const auto top = dir / ("m" + std::to_string(c.mode) + "-" + std::to_string(c.umask));
    fs.createDirectories(top / "b" / "c", c.mode);
    EXPECT_EQ(modeOf(top), c.mode);
    EXPECT_EQ(modeOf(top / "b"), c.mode);
    EXPECT_EQ(modeOf(top / "b" / "c"), c.mode);
  }
}

TEST_F(FileSystemTest, ExistingDirectoriesAreLeftAsTheyAre) {
  std::filesystem::create_directory(dir / "existing");
  ::chmod((dir / "existing").c_str(), 0751);
  testing::writeFile(dir / "existing" / "keep", "k");
  fs.createDirectories(dir / "existing", kPrivateDirectoryMode);
  fs.createDirectories(dir / "existing" / "new", kPrivateDirectoryMode);
  // The existing directory keeps 0751 and its contents; only the newly made child gets the
  // requested 0700.
  EXPECT_EQ(modeOf(dir / "existing"), 0751u);
  EXPECT_EQ(modeOf(dir / "existing" / "new"), 0700u);
  EXPECT_EQ(testing::readFile(dir / "existing" / "keep"), "k");
}

TEST_F(FileSystemTest, CreateDirectoriesThrowsWhereAFileIsInTheWay) {
  testing::writeFile(dir / "file", "f");
  const int atFile = errorOf([&] { fs.createDirectories(dir / "file", 0700); });
  // Either errno is accepted for a regular file standing at the requested path.
  EXPECT_TRUE(atFile == EEXIST || atFile == ENOTDIR) << atFile;
  EXPECT_EQ(errorOf([&] { fs.createDirectories(dir / "file" / "below", 0700); }), ENOTDIR);
  EXPECT_EQ(testing::readFile(dir / "file"), "f");
}

// Of the several folders one call may make, a person must be told which one failed.
TEST_F(FileSystemTest, CreateDirectoriesNamesTheFolderThatFailed) {
  testing::writeFile(dir / "file", "f");
  std::filesystem::create_directory_symlink(dir / "nowhere", dir / "dangling");
  // Each pair is the requested path and the folder the error must name: the regular file blocking
  // the way, or the dangling symlink itself, whether asked for directly or as the parent of a new
  // folder.
  const std::pair<std::filesystem::path, std::filesystem::path> cases[] = {
      {dir / "file" / "a" / "b", dir / "file"},
      {dir / "dangling", dir / "dangling"},
      {dir / "dangling" / "below", dir / "dangling"},
  };
  for (const auto& [asked, failed] : cases) {
    SCOPED_TRACE(asked);
    try {
      fs.createDirectories(asked, kPrivateDirectoryMode);
      ADD_FAILURE() << "created";
    } catch (const std::filesystem::filesystem_error& error) {
      // path1 of the thrown filesystem_error identifies the folder that could not be made.
      EXPECT_EQ(error.path1(), failed);
    }
  }
}

TEST(FileSystemSeamTest, InstalledFileSystemIsUsedUntilRemoved) {
  testing::ForwardingFileSystem fake;
  {
    ScopedFileSystem scoped(fake);
    EXPECT_EQ(&fileSystem(), &fake);
  }
  // With the scope gone, fileSystem() falls back to the system implementation.
  EXPECT_EQ(&fileSystem(), &systemFileSystem());
}

}  // namespace
}  // namespace ovra::platform

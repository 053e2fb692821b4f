/*
 * Tests untrustedEntryOnPath, which walks from a home directory down to a path. It reports the
 * first entry whose mode or owner would let another user replace what lies below, or that could
 * not be examined. Each case builds a fresh Tree under a temporary root and reshapes it with
 * permissions, files, missing folders or symbolic links. It then compares the reported path,
 * canonicalised under the root, and the reason. Links are followed and judged where they lead, and
 * cases that need another owner run only as root.
 */
#include "platform/trusted_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/temporary_directory.h"

namespace ovra::platform {
namespace {

namespace fs = std::filesystem;
using Reason = UntrustedEntry::Reason;
using testing::TemporaryDirectory;

// A user other than the test's, for what only root can arrange: entries someone else owns.
constexpr uid_t kStranger = 54321;

// A home with a chain of folders below it, home/a/b/c, each 0700: the shape of the way down to a
// mailbox or a manifest folder.  `root` (above the home) also holds folders outside it.
struct Tree {
  // Creating the deepest folder creates those above it. Each is then set to 0700 explicitly, since
  // create_directories applies the process umask.
  Tree() {
    fs::create_directories(target);
    for (const auto& folder : {home, home / "a", home / "a/b", target}) mode(folder, 0700);
  }
  static void mode(const fs::path& path, mode_t bits) { ASSERT_EQ(::chmod(path.c_str(), bits), 0) << path; }
  // lchown changes a link itself rather than its destination, and sets the group to the same id as
  // the user.
  static void own(const fs::path& path, uid_t user) { ASSERT_EQ(::lchown(path.c_str(), user, user), 0) << path; }
  static void replaceWithLink(const fs::path& path, const fs::path& destination) {
    // The existing folder is cleared first so the link can take its name.
    fs::remove_all(path);
    fs::create_directory_symlink(destination, path);
  }
  // A folder outside the home, 0700 unless told.
  fs::path outside(const std::string& name, mode_t bits = 0700) const {
    const fs::path folder = root / name;
    fs::create_directories(folder);
    mode(folder, bits);
    return folder;
  }

  // Must stay declared before home and target, whose initialisers read it.
  TemporaryDirectory root;
  fs::path home = root / "home";
  fs::path target = home / "a/b/c";
};

struct Case {
  const char* name;
  std::function<void(Tree&)> arrange;
  std::optional<std::string> entry;  // below the root; none: nothing untrusted
  // Read only when entry is set; most cases expect the default.
  Reason reason = Reason::writableByOthers;
  bool needsRoot = false;
  // Defaults to the end of the chain below the home; one case points outside the home instead.
  std::function<fs::path(const Tree&)> path = [](const Tree& tree) { return tree.target; };
};

TEST(TrustedPathTest, FindsTheFirstEntryAnotherUserCouldSwapFromTheHomeDown) {
  const Case cases[] = {
      {"every folder private", [](Tree&) {}, std::nullopt},
      {"every folder readable by all",
       [](Tree& t) {
         // 0755 lets others read and enter but not write, and none of that is reported.
         for (const auto& folder : {t.home, t.home / "a", t.home / "a/b", t.target}) Tree::mode(folder, 0755);
       },
       std::nullopt},
      {"the home writable by all", [](Tree& t) { Tree::mode(t.home, 0777); }, "home"},
      {"the home writable by its group", [](Tree& t) { Tree::mode(t.home, 0770); }, "home"},
      {"a folder on the way writable by all", [](Tree& t) { Tree::mode(t.home / "a", 0777); }, "home/a"},
      {"a folder on the way writable by its group", [](Tree& t) { Tree::mode(t.home / "a/b", 0720); }, "home/a/b"},
      {"the target writable by all", [](Tree& t) { Tree::mode(t.target, 0777); }, "home/a/b/c"},
      {"a sticky target: others may still add what is missing", [](Tree& t) { Tree::mode(t.target, 01777); },
       "home/a/b/c"},
      {"the first of two, from the top",
       [](Tree& t) {
         Tree::mode(t.home / "a", 0777);
         Tree::mode(t.target, 0777);
       },
       "home/a"},
      {"a writable folder above what is missing",
       [](Tree& t) {
         // With a/b gone, the walk ends at a, which is still judged.
         fs::remove_all(t.home / "a/b");
         Tree::mode(t.home / "a", 0777);
       },
       "home/a"},
      {"what is missing is not judged", [](Tree& t) { fs::remove_all(t.home / "a/b"); }, std::nullopt},
      {"no home at all", [](Tree& t) { fs::remove_all(t.home); }, std::nullopt},
      {"a file halfway ends the walk: nothing lies past it",
       [](Tree& t) {
         fs::remove_all(t.home / "a/b");
         testing::writeFile(t.home / "a/b", "");
         Tree::mode(t.home / "a/b", 0600);
       },
       std::nullopt},
      {"the target a file others may write",
       [](Tree& t) {
         // A file target is judged by its own bits, where 0664 gives the group write access.
         fs::remove_all(t.target);
         testing::writeFile(t.target, "{}");
         Tree::mode(t.target, 0664);
       },
       "home/a/b/c"},
      {"a link out of the home into a folder writable by all",
       [](Tree& t) { t.replaceWithLink(t.home / "a/b", t.outside("elsewhere", 0777)); }, "elsewhere"},
      {"a link out of the home into a private folder of the user's",
       [](Tree& t) {
         const auto elsewhere = t.outside("elsewhere");
         fs::create_directory(elsewhere / "c");
         Tree::mode(elsewhere / "c", 0700);
         t.replaceWithLink(t.home / "a/b", elsewhere);
       },
       std::nullopt},
      {"a relative link to a writable folder beside",
       [](Tree& t) {
         fs::create_directory(t.home / "a/x");
         Tree::mode(t.home / "a/x", 0777);
         // A relative link resolves from the folder holding it, so "x" means home/a/x.
         t.replaceWithLink(t.home / "a/b", "x");
       },
       "home/a/x"},
      {"a link through a writable folder, its target private",
       [](Tree& t) {
         // The folder holding the link's destination is writable by all. It is reported even
         // though the destination itself is private.
         const auto open = t.outside("open", 0777);
         fs::create_directories(open / "b");
         Tree::mode(open / "b", 0700);
         t.replaceWithLink(t.home / "a/b", open / "b");
       },
       "open"},
      {"a home that is a link is judged where it leads",
       [](Tree& t) {
         // The home is reported under its real name, so the walk resolves the home as well.
         fs::rename(t.home, t.root / "real-home");
         fs::create_directory_symlink(t.root / "real-home", t.home);
         Tree::mode(t.root / "real-home", 0777);
       },
       "real-home"},
      {"a place outside the home is judged from the root down, past the home's parents",
       [](Tree& t) { fs::create_directories(t.outside("config", 0777) / "app"); }, "config", Reason::writableByOthers,
       false, [](const Tree& t) { return t.root / "config/app"; }},
      {"links that loop",
       [](Tree& t) {
         // Two links pointing at each other make resolution fail with ELOOP, reported as
         // cannotInspect at the first link.
         fs::remove_all(t.home / "a/b");
         fs::create_directory_symlink(t.home / "a/b2", t.home / "a/b");
         fs::create_directory_symlink(t.home / "a/b", t.home / "a/b2");
       },
       "home/a/b", Reason::cannotInspect},
      // Only root can give away what it made.
      {"a folder on the way owned by another user", [](Tree& t) { Tree::own(t.home / "a", kStranger); }, "home/a",
       Reason::ownedByAnotherUser, true},
      {"the target owned by another user", [](Tree& t) { Tree::own(t.target, kStranger); }, "home/a/b/c",
       Reason::ownedByAnotherUser, true},
      {"a link into another user's folder",
       [](Tree& t) {
         const auto theirs = t.outside("theirs", 0755);
         fs::create_directory(theirs / "c");
         Tree::own(theirs, kStranger);
         Tree::own(theirs / "c", kStranger);
         t.replaceWithLink(t.home / "a/b", theirs);
       },
       "theirs", Reason::ownedByAnotherUser, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Root-only cases are passed over without being marked as skipped.
    if (c.needsRoot && ::geteuid() != 0) continue;
    Tree tree;
    c.arrange(tree);
    const auto found = untrustedEntryOnPath(tree.home, c.path(tree));
    if (!c.entry) {
      // gtest evaluates the streamed message only on failure, when found does hold a value.
      EXPECT_FALSE(found.has_value()) << found->path;
      continue;
    }
    ASSERT_TRUE(found.has_value());
    // Compared with the canonical root because the temporary root itself may sit behind a link.
    EXPECT_EQ(found->path, fs::canonical(tree.root.path()) / *c.entry);
    EXPECT_EQ(found->reason, c.reason);
    if (c.reason == Reason::ownedByAnotherUser) {
      EXPECT_EQ(found->owner, kStranger);
    }
    if (c.reason == Reason::cannotInspect) {
      EXPECT_EQ(found->error, ELOOP);
    }
  }
}

TEST(TrustedPathTest, ARelativePathIsNeverTrusted) {
  TemporaryDirectory root;
  // A relative path has no fixed starting point, so it is refused with EINVAL rather than walked.
  const auto found = untrustedEntryOnPath(root.path(), "relative/home");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->reason, Reason::cannotInspect);
  EXPECT_EQ(found->error, EINVAL);
}

}  // namespace
}  // namespace ovra::platform

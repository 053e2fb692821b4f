/*
 * Tests the Linux process lookups. parentFromStat pulls the parent id out of a /proc/<pid>/stat
 * line, and withoutDeletedMarker trims the suffix the kernel adds to the executable link of a
 * removed file. systemProcessTable is checked for this process, a forked child, a spawned child
 * whose file is removed, and ids with no process. usableProcessors is compared with the calling
 * thread's affinity mask, which the test narrows and then restores. Child kills and reaps every
 * child it holds.
 */
#include "platform/process.h"

#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>

#include "platform/internal/proc_stat.h"
#include "tests/support/temporary_directory.h"

// Declared here so posix_spawn can pass the test's own environment to the child.
extern char** environ;

namespace ovra::platform {
namespace {

using internal::parentFromStat;
using internal::withoutDeletedMarker;

TEST(ProcStatTest, ParentIsTheSecondFieldAfterTheLastParenthesis) {
  struct Case {
    std::string_view text;
    std::optional<pid_t> parent;
  };
  // The command name sits in parentheses and may hold parentheses and spaces itself, so only the
  // last ')' ends it; the state letter and then the parent follow. In "1234 (a) b (c) S 55 1 1 0"
  // the last ')' follows c, the state is S and the parent is 55. A missing field, non-digits, a
  // sign or a value above 2147483647 gives nullopt.
  const Case cases[] = {
      {"1234 (bash) S 987 1234 1234 34816 1 4194304\n", 987},
      {"1234 (a) b (c) S 55 1 1 0\n", 55},
      {"1234 (a) b (c) R 56", 56},
      {"1234 () Z 57 0", 57},
      {"1234 ()) S 58 0", 58},
      {"1 (systemd) S 0 1 1 0", 0},
      {"1234 (x) S 2147483647 0", 2147483647},
      {"", std::nullopt},
      {"1234 bash S 987 1", std::nullopt},  // no parenthesis
      {"1234 (bash)", std::nullopt},
      {"1234 (bash) S", std::nullopt},
      {"1234 (bash) S \n", std::nullopt},
      {"1234 (bash) S x 1", std::nullopt},
      {"1234 (bash) S 98x 1", std::nullopt},
      {"1234 (bash) S -5 1", std::nullopt},
      {"1234 (bash) S 2147483648 1", std::nullopt},  // beyond pid_t
      {"1234 (a) S 1 (b) S 9 1", 9},                 // the name is "a) S 1 (b"
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parentFromStat(c.text), c.parent) << '"' << c.text << '"';
  }
}

TEST(ProcStatTest, DeletedMarkerIsStrippedOnceAndOnlyAtTheEnd) {
  struct Case {
    std::string_view target;
    std::string_view expected;
  };
  // Only one trailing " (deleted)" is removed, only at the very end, and not when nothing would be
  // left.
  const Case cases[] = {
      {"/opt/browser/chrome (deleted)", "/opt/browser/chrome"},
      {"/opt/browser/chrome", "/opt/browser/chrome"},
      {"/opt/x (deleted) (deleted)", "/opt/x (deleted)"},
      {"/opt/x (deleted)/chrome", "/opt/x (deleted)/chrome"},
      {" (deleted)", " (deleted)"},  // nothing would be left
      {"/opt/x(deleted)", "/opt/x(deleted)"},
  };
  for (const auto& c : cases) EXPECT_EQ(withoutDeletedMarker(c.target), c.expected) << c.target;
}

TEST(ProcessTableTest, DescribesThisProcess) {
  const ProcessTable& table = systemProcessTable();
  EXPECT_EQ(table.parentOfSelf(), ::getppid());
  EXPECT_EQ(table.parentOf(::getpid()), ::getppid());
  // canonical resolves /proc/self/exe to the real file, which is the form executablePath must
  // match.
  EXPECT_EQ(table.executablePath(::getpid()), std::filesystem::canonical("/proc/self/exe").string());
}

TEST(ProcessTableTest, UnknownProcessesHaveNothing) {
  const ProcessTable& table = systemProcessTable();
  // None of these ids has an entry under /proc, so both lookups must come back empty.
  for (const pid_t pid : {pid_t{0}, pid_t{-1}, pid_t{INT_MAX}}) {
    EXPECT_EQ(table.parentOf(pid), std::nullopt) << pid;
    EXPECT_EQ(table.executablePath(pid), std::nullopt) << pid;
  }
}

// A child that stays alive until `stop` (by pid; the test started it).
struct Child {
  pid_t pid = -1;
  // SIGKILL cannot be caught, so the waitpid that follows returns. Reaping keeps a zombie from
  // lingering, and resetting pid makes a second call, such as the destructor's, do nothing.
  void stop() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      pid = -1;
    }
  }
  ~Child() { stop(); }
};

TEST(ProcessTableTest, ReadsAChildWhoseNameHoldsParentheses) {
  int ready[2];
  // The pipe orders the check after the child's renaming: the parent reads only once the child has
  // set its name and written a byte.
  ASSERT_EQ(::pipe(ready), 0);
  Child child;
  child.pid = ::fork();
  ASSERT_GE(child.pid, 0);
  if (child.pid == 0) {
    ::prctl(PR_SET_NAME, "a) b (c", 0, 0, 0);
    // This byte is sent only after the name holding both ')' and '(' is in place, so the stat line
    // the parent reads already carries it.
    char byte = 'r';
    [[maybe_unused]] const ssize_t written = ::write(ready[1], &byte, 1);
    while (true) ::pause();
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  // Catches a parser that ends the name at the first ')' and so reads a field of the name as the
  // parent.
  EXPECT_EQ(systemProcessTable().parentOf(child.pid), ::getpid());
}

TEST(ProcessTableTest, ExecutablePathOfAReplacedExecutableIsItsOriginalPath) {
  const char* sleepBinary = "/bin/sleep";
  if (::access(sleepBinary, X_OK) != 0) GTEST_SKIP() << "no sleep program";
  testing::TemporaryDirectory dir;
  const auto copy = std::filesystem::canonical(dir.path()) / "browser";
  std::filesystem::copy_file(sleepBinary, copy);
  Child child;
  char arg0[] = "browser";
  char arg1[] = "60";
  char* argv[] = {arg0, arg1, nullptr};
  ASSERT_EQ(::posix_spawn(&child.pid, copy.c_str(), nullptr, nullptr, argv, environ), 0);
  // posix_spawn returns once the child has executed the program.
  ASSERT_EQ(systemProcessTable().executablePath(child.pid), copy.string());
  // After removal the kernel reports the link with " (deleted)" appended, yet executablePath must
  // still give the path the child was started from.
  std::filesystem::remove(copy);  // what an update does to a running browser
  EXPECT_EQ(systemProcessTable().executablePath(child.pid), copy.string());
}

// The affinity counts, not the machine: a process pinned to one processor must not fan its work
// out over all of them.  Each case narrows this thread's affinity to `processors` of those it has.
TEST(UsableProcessorsTest, FollowsTheAffinityOfTheCallingThread) {
  cpu_set_t original;
  CPU_ZERO(&original);
  ASSERT_EQ(::sched_getaffinity(0, sizeof original, &original), 0);
  // CPU_COUNT counts the set bits, which are the processors this thread may run on.
  const int available = CPU_COUNT(&original);
  EXPECT_EQ(usableProcessors(), static_cast<std::size_t>(available));
  for (const int processors : {1, 2}) {
    if (processors > available) continue;
    SCOPED_TRACE(processors);
    cpu_set_t narrowed;
    CPU_ZERO(&narrowed);
    // Takes the first `processors` allowed processors in numeric order, so the narrowed set is a
    // subset of the current mask.
    for (std::size_t cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < static_cast<std::size_t>(processors); ++cpu) {
      if (CPU_ISSET(cpu, &original)) {
        CPU_SET(cpu, &narrowed);
        ++taken;
      }
    }
    ASSERT_EQ(::sched_setaffinity(0, sizeof narrowed, &narrowed), 0);
    const std::size_t counted = usableProcessors();
    // Restores the mask before checking, so a failed expectation never leaves the thread narrowed
    // for later tests.
    ASSERT_EQ(::sched_setaffinity(0, sizeof original, &original), 0);
    EXPECT_EQ(counted, static_cast<std::size_t>(processors));
  }
}

}  // namespace
}  // namespace ovra::platform

#include "platform/write_all.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

namespace ovra::platform {
namespace {

// A write(2) that answers each call from a script: a count of bytes to take, or -errno.
struct ScriptedWrite {
  std::vector<ssize_t> answers;
  std::string taken;
  std::size_t calls = 0;

  ssize_t operator()(int, const void* buffer, std::size_t count) {
    // Past the script, every call takes everything, so a loop that should stop but does not
    // shows as extra calls rather than a hang.
    const ssize_t answer = calls < answers.size() ? answers[calls] : static_cast<ssize_t>(count);
    ++calls;
    if (answer < 0) {
      errno = static_cast<int>(-answer);
      return -1;
    }
    const auto n = std::min(static_cast<std::size_t>(answer), count);
    taken.append(static_cast<const char*>(buffer), n);
    return static_cast<ssize_t>(n);
  }
};

TEST(WriteAllTest, FinishesPartialWritesAndStopsAtTheFirstFailure) {
  struct Case {
    const char* name;
    std::vector<ssize_t> answers;
    int result;
    std::string taken;
    std::size_t calls;
  };
  const std::string bytes = "0123456789";
  const std::vector<Case> cases = {
      {"one write", {}, 0, bytes, 1},
      {"partial writes", {3, 3, 3}, 0, bytes, 4},
      {"interrupted, then written", {-EINTR, -EINTR}, 0, bytes, 3},
      {"failure after a part", {4, -EPIPE}, EPIPE, "0123", 2},
      // No progress would repeat forever: it fails at once, as an I/O error.
      {"no progress", {2, 0}, EIO, "01", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedWrite write{c.answers};
    EXPECT_EQ(writeAll(7, bytes, std::ref(write)), c.result);
    EXPECT_EQ(write.taken, c.taken);
    EXPECT_EQ(write.calls, c.calls);
  }
}

TEST(WriteAllTest, NothingToWriteCallsNothing) {
  ScriptedWrite write{{-EBADF}};
  EXPECT_EQ(writeAll(7, "", std::ref(write)), 0);
  EXPECT_EQ(write.calls, 0U);
}

}  // namespace
}  // namespace ovra::platform

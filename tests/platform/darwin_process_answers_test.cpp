#include "platform/internal/darwin_process_answers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace ovra::platform::internal {
namespace {

TEST(DarwinProcessAnswersTest, ParentOnlyFromAWholeRecordThatFitsAPid) {
  struct Case {
    int returned;
    std::uint32_t parent;
    std::optional<pid_t> expected;
  };
  const Case cases[] = {
      {kBsdInfoRecordBytes, 1, 1},
      {kBsdInfoRecordBytes, 0, 0},
      {kBsdInfoRecordBytes, 2147483647U, 2147483647},
      {kBsdInfoRecordBytes, 2147483648U, std::nullopt},  // would turn negative as a pid_t
      {kBsdInfoRecordBytes - 1, 7, std::nullopt},        // cut short
      {kBsdInfoRecordBytes + 1, 7, std::nullopt},
      {0, 7, std::nullopt},
      {-1, 7, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.returned << " bytes, parent " << c.parent);
    EXPECT_EQ(parentFromBsdInfo(c.returned, c.parent), c.expected);
  }
}

TEST(DarwinProcessAnswersTest, PidPathEndsAtTheFirstNulAndNeedsAPositiveCount) {
  using namespace std::string_view_literals;
  struct Case {
    int count;
    std::string_view buffer;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {29, "/Applications/Firefox.app/x\0garbage"sv, "/Applications/Firefox.app/x"},
      {3, "/ab"sv, "/ab"},  // a full buffer without a NUL
      {0, "/Applications/Safari.app\0"sv, std::nullopt},
      {-1, "/a\0"sv, std::nullopt},
      {1, "\0/a"sv, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " " << c.buffer);
    EXPECT_EQ(pathFromPidPath(c.count, c.buffer), c.expected);
  }
}

// Answers like _NSGetExecutablePath for `path`, counting the calls.
struct FakeDyld {
  std::string path;
  int calls = 0;
  // What it claims to need when the buffer is too small (0: the truth).
  std::uint32_t claimedSize = 0;

  int operator()(char* buffer, std::uint32_t* size) {
    ++calls;
    const auto needed = static_cast<std::uint32_t>(path.size() + 1);
    if (*size < needed) {
      *size = claimedSize != 0 ? claimedSize : needed;
      return -1;
    }
    std::memcpy(buffer, path.c_str(), needed);
    return 0;
  }
};

TEST(DarwinProcessAnswersTest, ExecutablePathAsksAgainWithTheSizeDyldNeeds) {
  for (const std::size_t length : {std::size_t{10}, std::size_t{1023}, std::size_t{1024}, std::size_t{5000},
                                   std::size_t{kMaxExecutablePathBytes - 1}}) {
    SCOPED_TRACE(length);
    FakeDyld dyld{.path = "/" + std::string(length - 1, 'p')};
    EXPECT_EQ(executablePathFromQuery(std::ref(dyld)), dyld.path);
    EXPECT_LE(dyld.calls, 2);
  }
}

TEST(DarwinProcessAnswersTest, ExecutablePathFailsRatherThanBelieveAnImpossibleAnswer) {
  // Too long to believe.
  FakeDyld huge{.path = "/" + std::string(kMaxExecutablePathBytes, 'p')};
  EXPECT_EQ(executablePathFromQuery(std::ref(huge)), std::nullopt);
  // Asks for no more room than it had: asking again would loop.
  FakeDyld stuck{.path = std::string(2000, 'p'), .claimedSize = 16};
  EXPECT_EQ(executablePathFromQuery(std::ref(stuck)), std::nullopt);
  EXPECT_EQ(stuck.calls, 1);
  // Still too small the second time.
  FakeDyld growing{.path = std::string(3000, 'p'), .claimedSize = 2000};
  EXPECT_EQ(executablePathFromQuery(std::ref(growing)), std::nullopt);
  EXPECT_EQ(growing.calls, 2);
  // Succeeds with nothing in the buffer.
  FakeDyld empty{.path = ""};
  EXPECT_EQ(executablePathFromQuery(std::ref(empty)), std::nullopt);
}

}  // namespace
}  // namespace ovra::platform::internal

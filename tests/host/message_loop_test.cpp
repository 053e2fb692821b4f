/*
 * Tests runMessageLoop, which reads length-prefixed frames from an input descriptor, decodes each
 * JSON body into a Report and a profile Uuid, hands both to an Exchange, and writes the encoded
 * Response back as a frame. ScriptedSyscalls stands in for read and write: it replays input as
 * scripted pieces, interruptions or errors, and records the byte counts asked for and the bytes
 * written. RecordingExchange records what the loop passes it and answers from a list. Each test
 * checks how the loop ended (quiet or failure), which reads and writes happened, and what reached
 * the exchange.
 */
#include "host/message_loop.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <limits>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "bridge/json_coding.h"
#include "tests/support/frame.h"
#include "tests/support/record_printers.h"

namespace ovra::host {
namespace {

using Bridge = BrowserExtensionBridge;

// ScriptedSyscalls checks that every read uses kInput and every write uses kOutput.
constexpr int kInput = 0;
constexpr int kOutput = 1;

using testing::frame;
using testing::frameHeader;

// Upper case; the lower-case test expects a parsed Uuid to print back in this form.
constexpr const char* kProfile = "0F6A2B4C-1D3E-4F50-8A6B-7C8D9E0F1A2B";

// One playing tab. `extra` goes right before the closing brace, so it must begin with a comma.
std::string request(std::string_view extra = "") {
  return std::string(R"({"profile":")") + kProfile + R"(","version":1,"tabs":[{"id":7,"playing":true,)" +
         R"("url":"https://example.com/","title":"Example"}])" + std::string(extra) + "}";
}

// Input arrives as scripted: each Data step is what one pipe write delivered (a read returns at
// most up to its end), Interrupt makes one read fail with EINTR, Fail with another errno.
// Output writes follow their own script (accept everything by default).
class ScriptedSyscalls final : public Syscalls {
 public:
  // One read returns at most the rest of this piece, so each piece acts as a separate pipe write.
  struct Data {
    std::string bytes;
  };
  struct Interrupt {};
  struct Fail {
    int error;
  };
  // A write takes min(count, atMost) bytes; atMost 0 makes a write that takes nothing.
  struct Accept {
    std::size_t atMost;
  };
  using ReadStep = std::variant<Data, Interrupt, Fail>;
  using WriteStep = std::variant<Accept, Interrupt, Fail>;

  void input(std::string bytes) { reads_.push_back(Data{std::move(bytes)}); }
  void input(Interrupt step) { reads_.push_back(step); }
  void input(Fail step) { reads_.push_back(step); }
  void output(WriteStep step) { writes_.push_back(std::move(step)); }

  // The count is recorded before anything else, so even the final read that returns 0 at the end
  // of input appears in `requested`.
  ssize_t read(int fd, void* buffer, std::size_t count) override {
    EXPECT_EQ(fd, kInput);
    requested.push_back(count);
    // An empty script means end of input.
    if (reads_.empty()) return 0;
    if (std::holds_alternative<Interrupt>(reads_.front())) {
      reads_.pop_front();
      errno = EINTR;
      return -1;
    }
    if (auto* failure = std::get_if<Fail>(&reads_.front())) {
      // errno is set before the pop because `failure` points into the front element, which
      // pop_front destroys.
      errno = failure->error;
      reads_.pop_front();
      return -1;
    }
    auto& data = std::get<Data>(reads_.front()).bytes;
    const std::size_t given = std::min(count, data.size());
    std::memcpy(buffer, data.data(), given);
    data.erase(0, given);
    // A piece is dropped only once it is used up; a read for fewer bytes leaves the rest for the
    // next read.
    if (data.empty()) reads_.pop_front();
    return static_cast<ssize_t>(given);
  }

  // Every call is counted, failed ones included; with no script left, each write takes everything.
  ssize_t write(int fd, const void* buffer, std::size_t count) override {
    EXPECT_EQ(fd, kOutput);
    ++writeCalls;
    std::size_t accepted = count;
    if (!writes_.empty()) {
      // The step is copied before pop_front, so it stays valid after the pop.
      const WriteStep step = writes_.front();
      writes_.pop_front();
      if (std::holds_alternative<Interrupt>(step)) {
        errno = EINTR;
        return -1;
      }
      if (auto* failure = std::get_if<Fail>(&step)) {
        errno = failure->error;
        return -1;
      }
      accepted = std::min(count, std::get<Accept>(step).atMost);
    }
    // Only the accepted bytes are appended, so `written` shows exactly what a reader of the pipe
    // would see.
    written.append(static_cast<const char*>(buffer), accepted);
    writeSizes.push_back(accepted);
    return static_cast<ssize_t>(accepted);
  }

  std::vector<std::size_t> requested;  // byte counts the loop asked read() for
  std::string written;
  std::vector<std::size_t> writeSizes;  // of the successful writes
  int writeCalls = 0;

 private:
  std::deque<ReadStep> reads_;
  std::deque<WriteStep> writes_;
};

// Records what reaches the exchange and answers with `answer`, or the n-th answer in turn.
struct RecordingExchange {
  // The loop's arguments are recorded in call order, one entry per exchange.
  std::vector<Bridge::Report> reports;
  std::vector<Uuid> profiles;
  // By default one empty Response, which the fixture's `inactive` encodes.
  std::vector<Bridge::Response> answers{Bridge::Response()};

  // The lambda captures `this`, so this object must outlive the loop run that uses it.
  Exchange function() {
    return [this](const Bridge::Report& report, const Uuid& profile) {
      reports.push_back(report);
      profiles.push_back(profile);
      // Answers cycle by the report count. With two answers, the third report gets answers[(3 - 1)
      // % 2], which is answers[0].
      return answers[(reports.size() - 1) % answers.size()];
    };
  }
};

class MessageLoopTest : public ::testing::Test {
 protected:
  LoopEnd run() { return runMessageLoop(io, kInput, kOutput, exchange.function()); }

  ScriptedSyscalls io;
  RecordingExchange exchange;
  const std::string inactive = bridge::encode(Bridge::Response());
};

// Header and body come as two separate successful writes: 4 bytes, then the body.
TEST_F(MessageLoopTest, AnswersEachRequestWithTwoWritesHeaderThenBody) {
  io.input(frame(request()));
  EXPECT_EQ(run(), LoopEnd::quiet);
  EXPECT_EQ(io.written, frame(inactive));
  EXPECT_EQ(io.writeSizes, (std::vector<std::size_t>{4, inactive.size()}));

  ASSERT_EQ(exchange.reports.size(), 1u);
  EXPECT_EQ(exchange.reports[0],
            (Bridge::Report{.version = 1, .tabs = {{7, true, "https://example.com/", "Example", {}, {}}}}));
  EXPECT_EQ(exchange.profiles[0], *Uuid::parse(kProfile));
}

TEST_F(MessageLoopTest, AssemblesAHeaderThatArrivesInPieces) {
  const std::string bytes = frame(request());
  // Trace of `requested`: read 4 gets 1, read 3 gets 3, which completes the header; read body gets
  // 10, read body-10 gets the rest; then read 4 gets 0 and the loop ends quietly.
  io.input(bytes.substr(0, 1));
  io.input(bytes.substr(1, 3));
  io.input(bytes.substr(4, 10));
  io.input(bytes.substr(14));
  EXPECT_EQ(run(), LoopEnd::quiet);
  EXPECT_EQ(io.written, frame(inactive));
  // Every read asks only for what is missing, never for bytes of a following frame.
  const std::size_t body = bytes.size() - 4;
  EXPECT_EQ(io.requested, (std::vector<std::size_t>{4, 3, body, body - 10, 4}));
}

TEST_F(MessageLoopTest, AnswersTwoFramesDeliveredInOneWriteInOrder) {
  exchange.answers = {Bridge::Response(true), Bridge::Response(false)};
  // Both frames come in one piece, yet the answers must follow request order; only the second
  // report has openTabIDs.
  io.input(frame(request()) + frame(request(R"(,"openTabIDs":[7])")));
  EXPECT_EQ(run(), LoopEnd::quiet);
  EXPECT_EQ(io.written, frame(bridge::encode(Bridge::Response(true))) + frame(inactive));
  ASSERT_EQ(exchange.reports.size(), 2u);
  EXPECT_FALSE(exchange.reports[0].openTabIDs);
  EXPECT_EQ(exchange.reports[1].openTabIDs, std::vector<std::int64_t>{7});
}

TEST_F(MessageLoopTest, EndsQuietlyAtTheEndOfInputOrALengthOutsideTheLimit) {
  struct Case {
    const char* description;
    std::string input;
    std::vector<std::size_t> requested;  // nothing beyond these reads
  };
  // Short headers end at the read that returns 0. For example, one byte gives reads of 4 and 3. A
  // header with length 0, a length beyond the limit or the high bit set ends after the header
  // read, without reading a body. A body cut off at 60 of 100 bytes gives reads of 4, 100 and 40.
  const std::vector<Case> cases = {
      {"empty input", "", {4}},
      {"input ends after one header byte", "\x10", {4, 3}},
      {"input ends after three header bytes", std::string("\x10\x00\x00", 3), {4, 1}},
      {"length 0", frameHeader(0), {4}},
      {"length 2,000,001", frameHeader(2'000'001), {4}},
      {"highest bit set", frameHeader(0x8000'0010u), {4}},
      {"largest length", frameHeader(0xFFFF'FFFFu), {4}},
      {"input ends inside the body", frameHeader(100) + std::string(60, ' '), {4, 100, 40}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.description);
    ScriptedSyscalls syscalls;
    // Empty input gets no step at all, so the first read returns 0.
    if (!test.input.empty()) syscalls.input(test.input);
    RecordingExchange recording;
    EXPECT_EQ(runMessageLoop(syscalls, kInput, kOutput, recording.function()), LoopEnd::quiet);
    EXPECT_EQ(syscalls.requested, test.requested);
    EXPECT_EQ(syscalls.writeCalls, 0);
    EXPECT_TRUE(recording.reports.empty());
  }
}

TEST_F(MessageLoopTest, AcceptsABodyOfExactlyTheLimit) {
  std::string body = request();
  // The body is padded to exactly kMaximumRequestLength, the largest length that is still served.
  body.append(kMaximumRequestLength - body.size(), ' ');  // trailing white space is still JSON
  io.input(frame(body));
  EXPECT_EQ(run(), LoopEnd::quiet);
  EXPECT_EQ(exchange.reports.size(), 1u);
  EXPECT_EQ(io.written, frame(inactive));
}

TEST_F(MessageLoopTest, RetriesInterruptedReadsAndWrites) {
  const std::string bytes = frame(request());
  io.input(ScriptedSyscalls::Interrupt{});
  io.input(bytes.substr(0, 2));
  io.input(ScriptedSyscalls::Interrupt{});
  io.input(bytes.substr(2, 8));
  io.input(ScriptedSyscalls::Interrupt{});
  io.input(bytes.substr(10));
  // After the interrupt, the write takes the 4-byte header; the body write is interrupted once and
  // then succeeds, because no script is left.
  io.output(ScriptedSyscalls::Interrupt{});
  io.output(ScriptedSyscalls::Accept{4});
  io.output(ScriptedSyscalls::Interrupt{});
  EXPECT_EQ(run(), LoopEnd::quiet);
  EXPECT_EQ(io.written, frame(inactive));
}

TEST_F(MessageLoopTest, CompletesShortWrites) {
  io.input(frame(request()));
  // 1, 2 and 1 bytes make up the 4-byte header, then 5 and 3 bytes of body; the rest of the body
  // goes through unscripted.
  for (std::size_t size : std::initializer_list<std::size_t>{1, 2, 1, 5, 3}) io.output(ScriptedSyscalls::Accept{size});
  EXPECT_EQ(run(), LoopEnd::quiet);
  EXPECT_EQ(io.written, frame(inactive));
}

TEST_F(MessageLoopTest, StopsWritingAfterAFailedWrite) {
  struct Case {
    const char* description;
    std::vector<ScriptedSyscalls::WriteStep> writes;
    std::string written;
  };
  // writeCalls must equal the scripted steps, so no write follows the failure. One report means
  // the waiting second request is never served. A write that takes 0 bytes counts as a failure.
  const std::vector<Case> cases = {
      {"header write fails", {ScriptedSyscalls::Fail{EPIPE}}, ""},
      {"header write fails after a short write",
       {ScriptedSyscalls::Accept{2}, ScriptedSyscalls::Fail{EPIPE}},
       frameHeader(static_cast<std::uint32_t>(inactive.size())).substr(0, 2)},
      {"body write fails",
       {ScriptedSyscalls::Accept{4}, ScriptedSyscalls::Fail{EIO}},
       frameHeader(static_cast<std::uint32_t>(inactive.size()))},
      {"a write makes no progress", {ScriptedSyscalls::Accept{0}}, ""},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.description);
    ScriptedSyscalls syscalls;
    syscalls.input(frame(request()) + frame(request()));  // a second request waits
    for (const auto& step : test.writes) syscalls.output(step);
    RecordingExchange recording;
    EXPECT_EQ(runMessageLoop(syscalls, kInput, kOutput, recording.function()), LoopEnd::failure);
    EXPECT_EQ(syscalls.writeCalls, static_cast<int>(test.writes.size()));
    EXPECT_EQ(syscalls.written, test.written);
    EXPECT_EQ(recording.reports.size(), 1u);
  }
}

TEST_F(MessageLoopTest, FailsOnAReadError) {
  // Six bytes are a full header and two body bytes; the error then ends the loop with failure
  // before any write.
  io.input(frame(request()).substr(0, 6));
  io.input(ScriptedSyscalls::Fail{EIO});
  EXPECT_EQ(run(), LoopEnd::failure);
  EXPECT_EQ(io.writeCalls, 0);
}

TEST_F(MessageLoopTest, FailsWithoutAnswerWhenTheExchangeOrTheEncodingFails) {
  // A second frame behind each must not be served.
  io.input(frame(request()) + frame(request()));
  // An exception from the exchange is expected to end the loop with failure, not escape it.
  const Exchange throwing = [](const Bridge::Report&, const Uuid&) -> Bridge::Response {
    throw std::system_error(std::make_error_code(std::errc::no_space_on_device));
  };
  EXPECT_EQ(runMessageLoop(io, kInput, kOutput, throwing), LoopEnd::failure);
  EXPECT_EQ(io.writeCalls, 0);

  ScriptedSyscalls syscalls;
  syscalls.input(frame(request()));
  Bridge::Mix unencodable;
  // A NaN gain cannot be encoded as JSON, so the failure comes after the exchange but before any
  // write.
  unencodable.gain = std::numeric_limits<float>::quiet_NaN();
  RecordingExchange recording;
  recording.answers = {Bridge::Response(true, {{"7", unencodable}})};
  EXPECT_EQ(runMessageLoop(syscalls, kInput, kOutput, recording.function()), LoopEnd::failure);
  EXPECT_EQ(syscalls.writeCalls, 0);
}

TEST_F(MessageLoopTest, FailsOnABodyThatIsNoRequest) {
  // Each body lacks a required key, uses null or a wrong type, has a fractional ID or version, or
  // gives a profile that is not a hyphenated UUID.
  const std::vector<std::string> bodies = {
      "{}",
      "[]",
      "not json",
      R"({"profile":"0F6A2B4C-1D3E-4F50-8A6B-7C8D9E0F1A2B","version":1})",
      R"({"profile":"0F6A2B4C-1D3E-4F50-8A6B-7C8D9E0F1A2B","tabs":[]})",
      R"({"version":1,"tabs":[]})",
      R"({"profile":null,"version":1,"tabs":[]})",
      R"({"profile":"0F6A2B4C-1D3E-4F50-8A6B-7C8D9E0F1A2B","version":null,"tabs":[]})",
      R"({"profile":"0F6A2B4C-1D3E-4F50-8A6B-7C8D9E0F1A2B","version":1,"tabs":null})",
      R"({"profile":"not-a-uuid","version":1,"tabs":[]})",
      R"({"profile":"0F6A2B4C1D3E4F508A6B7C8D9E0F1A2B","version":1,"tabs":[]})",
      R"({"profile":"0F6A2B4C-1D3E-4F50-8A6B-7C8D9E0F1A2B","version":"1","tabs":[]})",
      R"({"profile":"0F6A2B4C-1D3E-4F50-8A6B-7C8D9E0F1A2B","version":1.5,"tabs":[]})",
      R"({"profile":"0F6A2B4C-1D3E-4F50-8A6B-7C8D9E0F1A2B","version":1,"tabs":{}})",
      R"({"profile":"0F6A2B4C-1D3E-4F50-8A6B-7C8D9E0F1A2B","version":1,"tabs":[],"openTabIDs":[1.5]})",
      R"({"profile":"0F6A2B4C-1D3E-4F50-8A6B-7C8D9E0F1A2B","version":1,"tabs":[],"closedTabIDs":"1"})",
  };
  for (const auto& body : bodies) {
    SCOPED_TRACE(body);
    ScriptedSyscalls syscalls;
    syscalls.input(frame(body));
    RecordingExchange recording;
    EXPECT_EQ(runMessageLoop(syscalls, kInput, kOutput, recording.function()), LoopEnd::failure);
    EXPECT_TRUE(recording.reports.empty());
    EXPECT_EQ(syscalls.writeCalls, 0);
  }
}

TEST_F(MessageLoopTest, DecodesOptionalListsUnknownKeysAndLowerCaseProfiles) {
  const std::string lowerProfile = "0f6a2b4c-1d3e-4f50-8a6b-7c8d9e0f1a2b";
  io.input(frame(R"({"profile":")" + lowerProfile +
                 R"(","version":2,"tabs":[],"openTabIDs":null,"closedTabIDs":[],"extra":{"x":[1]}})"));
  EXPECT_EQ(run(), LoopEnd::quiet);
  ASSERT_EQ(exchange.reports.size(), 1u);
  // The exchange, not the loop, judges the version; null is absent, and an empty list stays an
  // empty list.
  EXPECT_EQ(exchange.reports[0], (Bridge::Report{.version = 2, .closedTabIDs = std::vector<std::int64_t>{}}));
  // The lower-case profile parses to the same Uuid as kProfile, and string() gives the upper-case
  // form.
  EXPECT_EQ(exchange.profiles[0], *Uuid::parse(kProfile));
  EXPECT_EQ(exchange.profiles[0].string(), kProfile);
}

// An answer whose encoded form is exactly `size` bytes long.
Bridge::Response answerOfSize(std::size_t size) {
  // The size of an answer with an empty key. Each 'k' in the key adds one byte, so a key of size -
  // frameOnly characters gives exactly `size` bytes; `size` must be at least frameOnly.
  const std::size_t frameOnly = bridge::encode(Bridge::Response(true, {{"", Bridge::Mix{}}})).size();
  return Bridge::Response(true, {{std::string(size - frameOnly, 'k'), Bridge::Mix{}}});
}

TEST_F(MessageLoopTest, WritesAnAnswerOfTheLimitAndDropsALargerOneQuietly) {
  // An answer of exactly kMaximumResponseLength is written whole after its header.
  exchange.answers = {answerOfSize(kMaximumResponseLength)};
  io.input(frame(request()));
  EXPECT_EQ(run(), LoopEnd::quiet);
  ASSERT_EQ(io.written.size(), 4 + kMaximumResponseLength);
  EXPECT_EQ(io.written.substr(0, 4), frameHeader(static_cast<std::uint32_t>(kMaximumResponseLength)));

  ScriptedSyscalls syscalls;
  syscalls.input(frame(request()) + frame(request()));
  RecordingExchange recording;
  // One byte over the limit: the exchange runs, but nothing is written and the loop ends quietly
  // without serving the second frame.
  recording.answers = {answerOfSize(kMaximumResponseLength + 1)};
  EXPECT_EQ(runMessageLoop(syscalls, kInput, kOutput, recording.function()), LoopEnd::quiet);
  EXPECT_EQ(syscalls.writeCalls, 0);
  EXPECT_EQ(recording.reports.size(), 1u);  // the exchange took place; the second frame is not served
}

}  // namespace
}  // namespace ovra::host

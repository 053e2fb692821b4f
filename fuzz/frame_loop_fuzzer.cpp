// The host's frame loop on an arbitrary byte stream, served through the injected system calls
// in several chunkings: whole reads, one byte at a time, and pseudo-random sizes with EINTR
// and short writes thrown in.  For every chunking:
//   - the outcome (how the loop ended, the frames written, the requests exchanged, the bytes
//     consumed) is the one a model of the framing rules predicts, so it is the same for all;
//   - every frame written is whole, at most 1,000,000 bytes, and exactly the encoded answer;
//   - no read asks for more than the bytes still missing of the current header or body;
//   - no single allocation exceeds what the largest accepted body needs, and a length outside
//     the limits costs no allocation at all.
// The exchange is a stand-in that answers from the report alone, so that the loop is what is
// tested: version 13 makes it throw, version 14 makes its answer too big to send.

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bridge/json_coding.h"
#include "fuzz/fuzz_target.h"
#include "host/message_loop.h"
#include "tests/support/frame.h"

// --- allocation watch ------------------------------------------------------------------------
// Replacing the global operators lets the target see every allocation the loop makes (the body
// buffer, the parser's buffers); only the largest one is kept, and only while `watching`.

namespace {
bool watching = false;
std::size_t largestAllocation = 0;

void* allocate(std::size_t size) {
  if (watching && size > largestAllocation) largestAllocation = size;
  return std::malloc(size == 0 ? 1 : size);
}
}  // namespace

void* operator new(std::size_t size) {
  if (void* memory = allocate(size)) return memory;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  if (void* memory = allocate(size)) return memory;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
// The replaced operators pair malloc with free; GCC cannot see that they belong together.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }

namespace {

using ovra::fuzz::check;
using ovra::fuzz::fail;
using Bridge = ovra::BrowserExtensionBridge;
namespace host = ovra::host;
namespace json = ovra::json;
namespace bridge = ovra::bridge;

constexpr int kInput = 0;
constexpr int kOutput = 1;
constexpr std::int64_t kThrowingVersion = 13;
constexpr std::int64_t kOversizedVersion = 14;

// Parsing a body of n bytes takes the parser at most about this many bytes per input byte in
// one buffer (its tape of 8-byte words); everything else is smaller or fixed.
constexpr std::size_t kParserBytesPerByte = 16;
constexpr std::size_t kFixedAllocationSlack = 1 << 20;

Bridge::Response answerFor(const Bridge::Report& report, const ovra::Uuid& profile) {
  if (report.version == kThrowingVersion) throw std::runtime_error("the exchange failed");
  Bridge::Response response(report.tabs.size() % 2 == 0);
  if (report.version == kOversizedVersion) {
    // Just over what a frame may carry, built once: two mixes under keys of half the limit,
    // which the encoder copies in one go (thousands of small mixes took it a thousand times
    // longer, for the same test of the loop).
    static const Bridge::Response oversized = [] {
      Bridge::Response built(true);
      built.mixes.emplace(std::string(host::kMaximumResponseLength / 2, '1'), Bridge::Mix{});
      built.mixes.emplace(std::string(host::kMaximumResponseLength / 2, '2'), Bridge::Mix{});
      return built;
    }();
    return oversized;
  }
  for (const auto& tab : report.tabs) {
    Bridge::Mix mix;
    mix.gain = static_cast<float>(tab.id % 1000);
    mix.spatial = tab.playing;
    if (tab.route) mix.earlyReflections = static_cast<float>(tab.route->size());
    response.mixes.insert_or_assign(std::to_string(tab.id), mix);
    if (tab.spatialized) {
      response.commands.insert_or_assign(
          std::to_string(tab.id), Bridge::Command{profile, static_cast<double>(tab.title.size()), *tab.spatialized});
    }
  }
  return response;
}

struct Outcome {
  host::LoopEnd end = host::LoopEnd::quiet;
  std::string output;
  std::vector<std::string> exchanged;  // profile + encoded report, per exchange
  std::size_t consumed = 0;
  std::size_t largestAcceptedBody = 0;  // the model fills these two
  std::size_t largestAnswer = 0;
  bool outOfLimitLength = false;  // the model: the stream announces a length outside the limits
};

// What the framing rules say the loop does with `stream`.
Outcome model(std::string_view stream) {
  Outcome outcome;
  std::size_t at = 0;
  for (;;) {
    if (stream.size() - at < 4) {
      outcome.consumed = stream.size();
      return outcome;
    }
    std::uint32_t length = 0;
    std::memcpy(&length, stream.data() + at, sizeof length);
    at += 4;
    if (length == 0 || length > host::kMaximumRequestLength) {
      outcome.consumed = at;
      outcome.outOfLimitLength = true;
      return outcome;
    }
    outcome.largestAcceptedBody = std::max<std::size_t>(outcome.largestAcceptedBody, length);
    if (stream.size() - at < length) {
      outcome.consumed = stream.size();
      return outcome;
    }
    const std::string_view body = stream.substr(at, length);
    at += length;
    outcome.consumed = at;
    std::string answer;
    try {
      const auto request = bridge::decodeProfileReportInOnePass(body, body.size());
      const auto& profile = request.profile;
      const auto& report = request.report;
      outcome.exchanged.push_back(profile.string() + bridge::encode(report));
      answer = bridge::encode(answerFor(report, profile));
      outcome.largestAnswer = std::max(outcome.largestAnswer, answer.size());
    } catch (...) {
      outcome.end = host::LoopEnd::failure;
      return outcome;
    }
    if (answer.size() > host::kMaximumResponseLength) return outcome;
    const auto size = static_cast<std::uint32_t>(answer.size());
    outcome.output.append(reinterpret_cast<const char*>(&size), sizeof size);
    outcome.output += answer;
  }
}

// How the system calls hand out the stream and take the output.
struct Chunking {
  const char* name;
  std::size_t maxRead;   // 0: whatever is asked for
  std::size_t maxWrite;  // 0: whatever is offered
  std::uint32_t seed;    // 0: fixed sizes; otherwise pseudo-random sizes up to the maxima, and EINTR
};

class StreamSyscalls final : public host::Syscalls {
 public:
  StreamSyscalls(std::string_view stream, const Chunking& chunking)
      : stream_(stream), chunking_(chunking), random_(chunking.seed) {}

  ssize_t read(int fd, void* buffer, std::size_t count) override {
    check(fd == kInput, "read from a descriptor other than the input");
    check(count > 0, "a read of nothing");
    // Never more than the rest of the current header or body: at most the largest body.
    check(count <= host::kMaximumRequestLength, "a read larger than the largest request");
    if (interrupted()) return -1;
    std::size_t give = std::min(count, stream_.size() - consumed);
    if (chunking_.maxRead != 0) give = std::min(give, size(chunking_.maxRead));
    std::memcpy(buffer, stream_.data() + consumed, give);
    consumed += give;
    return static_cast<ssize_t>(give);
  }

  ssize_t write(int fd, const void* buffer, std::size_t count) override {
    check(fd == kOutput, "write to a descriptor other than the output");
    if (interrupted()) return -1;
    std::size_t take = count;
    if (chunking_.maxWrite != 0) take = std::min(take, size(chunking_.maxWrite));
    output.append(static_cast<const char*>(buffer), take);
    return static_cast<ssize_t>(take);
  }

  std::string output;
  std::size_t consumed = 0;

 private:
  std::uint32_t next() {
    random_ = random_ * 1'103'515'245u + 12'345u;
    return random_ >> 8;
  }
  std::size_t size(std::size_t maximum) { return chunking_.seed == 0 ? maximum : 1 + next() % maximum; }
  bool interrupted() {
    if (chunking_.seed == 0 || next() % 7 != 0) return false;
    errno = EINTR;
    return true;
  }

  std::string_view stream_;
  const Chunking& chunking_;
  std::uint32_t random_;
};

// The frames in `output`, each checked for its form.
void checkFrames(std::string_view output) {
  while (!output.empty()) {
    check(output.size() >= 4, "a frame header cut short");
    std::uint32_t length = 0;
    std::memcpy(&length, output.data(), sizeof length);
    check(length <= host::kMaximumResponseLength, "a frame above 1,000,000 bytes");
    check(output.size() - 4 >= length, "a frame body cut short");
    output.remove_prefix(4 + length);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ovra::fuzz::ByteReader reader(std::string_view(reinterpret_cast<const char*>(data), size));
  const auto seed = static_cast<std::uint32_t>(reader.integer(2) | 1);
  const std::string_view stream = reader.rest();
  const Outcome expected = model(stream);

  const Chunking chunkings[] = {
      {"whole", 0, 0, 0},
      {"one byte at a time", 1, 1, 0},
      {"random sizes with EINTR", 97, 13, seed},
  };
  const host::Exchange exchange = [](const Bridge::Report& report, const ovra::Uuid& profile) {
    return answerFor(report, profile);
  };
  for (const auto& chunking : chunkings) {
    StreamSyscalls syscalls(stream, chunking);
    std::vector<std::string> exchanged;
    largestAllocation = 0;
    watching = true;
    const auto end =
        host::runMessageLoop(syscalls, kInput, kOutput, [&](const Bridge::Report& report, const ovra::Uuid& profile) {
          // The model's record is made outside the watch.
          watching = false;
          exchanged.push_back(profile.string() + bridge::encode(report));
          watching = true;
          return exchange(report, profile);
        });
    watching = false;

    const std::string label = std::string(" (") + chunking.name + ")";
    checkFrames(syscalls.output);
    check(end == expected.end, "the loop ends otherwise than the framing rules say" + label);
    check(syscalls.output == expected.output, "the frames written differ from the answers" + label);
    check(exchanged == expected.exchanged, "the requests exchanged differ" + label);
    check(syscalls.consumed == expected.consumed, "the loop consumed other bytes than its frames" + label);
    // The encoder may hold an answer in buffers of a few times its size while it grows them.
    const std::size_t bound =
        kParserBytesPerByte * expected.largestAcceptedBody + 4 * expected.largestAnswer + kFixedAllocationSlack;
    check(largestAllocation <= bound, "an allocation of " + std::to_string(largestAllocation) + " bytes, beyond the " +
                                          std::to_string(bound) + " that the accepted bodies need" + label);
  }
  return 0;
}

namespace ovra::fuzz {

using testing::frame;

std::vector<std::string> generatedInputs() {
  constexpr std::string_view kHead = R"({"profile":"5D1B7A0E-3C2F-4E6B-9A8D-1F2E3D4C5B6A","version":1,"tabs":[])";
  const std::string seed = "\x01\x02";
  std::vector<std::string> inputs;
  // A body of exactly the limit: nested arrays under a key nobody reads (refused by the depth
  // bound: a failure, never a crash), then the same size padded with spaces (answered).
  std::string nested = std::string(kHead) + R"(,"unknown":)";
  nested += nestedArrays((host::kMaximumRequestLength - nested.size() - 1) / 2) + "}";
  nested.resize(host::kMaximumRequestLength, ' ');
  inputs.push_back(seed + frame(static_cast<std::uint32_t>(nested.size()), nested));
  std::string padded = std::string(kHead) + "}";
  padded.resize(host::kMaximumRequestLength, ' ');
  inputs.push_back(seed + frame(static_cast<std::uint32_t>(padded.size()), padded) + frame(1, "{"));
  // Lengths just past the limit and with the highest bit set: nothing allocated, nothing read.
  inputs.push_back(seed + frame(host::kMaximumRequestLength + 1, std::string(64, ' ')));
  inputs.push_back(seed + frame(0xffff'ffffu, std::string(64, ' ')));
  // An answer too large to send, after one that is sent.
  const std::string small = std::string(kHead) + "}";
  inputs.push_back(seed + frame(small) +
                   frame(R"({"profile":"5D1B7A0E-3C2F-4E6B-9A8D-1F2E3D4C5B6A","version":14,"tabs":[]})") +
                   frame(small));
  return inputs;
}

}  // namespace ovra::fuzz

#include "host/message_loop.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "bridge/json_coding.h"
#include "platform/write_all.h"

namespace ovra::host {
namespace {

class SystemSyscalls final : public Syscalls {
 public:
  ssize_t read(int fd, void* buffer, std::size_t count) override { return ::read(fd, buffer, count); }
  ssize_t write(int fd, const void* buffer, std::size_t count) override { return ::write(fd, buffer, count); }
};

enum class ReadResult { complete, endOfInput, error };

// Fills `buffer` with exactly `count` bytes.  Each read asks only for the bytes still missing,
// so nothing that belongs to the next frame is ever consumed.
ReadResult readExactly(Syscalls& syscalls, int fd, char* buffer, std::size_t count) {
  std::size_t held = 0;
  while (held < count) {
    const ssize_t got = syscalls.read(fd, buffer + held, count - held);
    if (got < 0) {
      if (errno == EINTR) continue;
      return ReadResult::error;
    }
    if (got == 0) return ReadResult::endOfInput;
    held += static_cast<std::size_t>(got);
  }
  return ReadResult::complete;
}

// Writes straight to the descriptor, without a buffer that would need flushing.  Once a write
// has failed the output is dead (the browser has gone or the pipe is broken): the writer then
// refuses everything, so that no stray fragment can follow a half-written frame.
class FrameWriter {
 public:
  FrameWriter(Syscalls& syscalls, int fd) : syscalls_(syscalls), fd_(fd) {}

  [[nodiscard]] bool writeFrame(std::string_view body) {
    const auto length = static_cast<std::uint32_t>(body.size());
    char header[sizeof length];
    std::memcpy(header, &length, sizeof length);  // native byte order, as browsers expect
    return writeAll(std::string_view(header, sizeof header)) && writeAll(body);
  }

 private:
  bool writeAll(std::string_view bytes) {
    if (failed_) return false;
    const auto write = [this](int fd, const void* buffer, std::size_t count) {
      return syscalls_.write(fd, buffer, count);
    };
    failed_ = platform::writeAll(fd_, bytes, write) != 0;
    return !failed_;
  }

  Syscalls& syscalls_;
  int fd_;
  bool failed_ = false;
};

}  // namespace

Syscalls& systemSyscalls() {
  static SystemSyscalls syscalls;
  return syscalls;
}

LoopEnd runMessageLoop(Syscalls& syscalls, int input, int output, const Exchange& exchange) {
  FrameWriter writer(syscalls, output);
  std::string body;  // reused: a long-lived host serves thousands of similar requests
  for (;;) {
    std::uint32_t length = 0;
    char header[sizeof length];
    switch (readExactly(syscalls, input, header, sizeof header)) {
      case ReadResult::complete: break;
      case ReadResult::endOfInput: return LoopEnd::quiet;
      case ReadResult::error: return LoopEnd::failure;
    }
    std::memcpy(&length, header, sizeof length);
    if (length == 0 || length > kMaximumRequestLength) return LoopEnd::quiet;

    try {
      body.reserve(length + bridge::kOnePassPadding);  // lets the decoder read the body in place
      body.resize(length);
    } catch (...) {
      return LoopEnd::failure;
    }
    switch (readExactly(syscalls, input, body.data(), body.size())) {
      case ReadResult::complete: break;
      case ReadResult::endOfInput: return LoopEnd::quiet;
      case ReadResult::error: return LoopEnd::failure;
    }

    std::string answer;
    try {
      const auto request = bridge::decodeProfileReportInOnePass(body, body.capacity());
      answer = bridge::encode(exchange(request.report, request.profile));
    } catch (...) {
      return LoopEnd::failure;
    }
    // The exchange has happened (the profile's report is stored); only the answer is dropped.
    if (answer.size() > kMaximumResponseLength) return LoopEnd::quiet;
    if (!writer.writeFrame(answer)) return LoopEnd::failure;
  }
}

LoopEnd runMessageLoop(Syscalls& syscalls, int input, int output, const BrowserExtensionBridge& bridge) {
  return runMessageLoop(syscalls, input, output,
                        [&bridge](const BrowserExtensionBridge::Report& report, const Uuid& profile) {
                          return bridge.exchange(report, profile);
                        });
}

}  // namespace ovra::host

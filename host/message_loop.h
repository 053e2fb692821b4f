#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>

#include "bridge/browser_extension_bridge.h"
#include "platform/uuid.h"

namespace ovra::host {

// The two system calls the loop makes, so that tests can hand out short reads, EINTR and
// failed writes without timing tricks.  Both behave as read(2) and write(2): a byte count, or
// -1 with errno set.
class Syscalls {
 public:
  virtual ~Syscalls() = default;
  virtual ssize_t read(int fd, void* buffer, std::size_t count) = 0;
  virtual ssize_t write(int fd, const void* buffer, std::size_t count) = 0;
};

[[nodiscard]] Syscalls& systemSyscalls();

// Browsers refuse to send messages above a few megabytes; a request above this limit ends the
// host before a byte of it is read or a buffer is allocated for it.
inline constexpr std::uint32_t kMaximumRequestLength = 2'000'000;
// Chromium drops the connection on a host message above 1 MB; ending quietly is kinder.
inline constexpr std::size_t kMaximumResponseLength = 1'000'000;

enum class LoopEnd {
  quiet,    // end of input, a length outside the limits, or an oversized response: status 0
  failure,  // a read, decode, exchange, encode or write error: status 1 after one line
};

// One request's report and profile in, its answer out; may throw.
using Exchange =
    std::function<BrowserExtensionBridge::Response(const BrowserExtensionBridge::Report&, const Uuid& profile)>;

// Serves length-prefixed frames from `input` to `output` until the input ends, a limit is
// crossed or an error occurs.  Writes nothing but whole frames (a failed write may leave part
// of one) and never writes again after a write has failed.
[[nodiscard]] LoopEnd runMessageLoop(Syscalls& syscalls, int input, int output, const Exchange& exchange);

// The same, answering each request through `bridge`.
[[nodiscard]] LoopEnd runMessageLoop(Syscalls& syscalls, int input, int output, const BrowserExtensionBridge& bridge);

}  // namespace ovra::host

#pragma once

// The one "write everything" loop of the project.

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string_view>

namespace ovra::platform {

// Writes all of `bytes` to `fd` through `write` (a write(2) or a test's stand-in for it),
// continuing after partial writes and EINTR.  Returns 0 once everything is written, else the
// errno of the write that failed; a write that reports no progress fails with EIO, since
// calling it again would spin.
template <typename Write>
[[nodiscard]] int writeAll(int fd, std::string_view bytes, Write&& write) {
  while (!bytes.empty()) {
    const ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (written == 0) return EIO;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

[[nodiscard]] inline int writeAll(int fd, std::string_view bytes) { return writeAll(fd, bytes, ::write); }

}  // namespace ovra::platform

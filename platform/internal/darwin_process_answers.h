#pragma once

// The answers of macOS's process calls (libproc, dyld), read into what ProcessTable and
// currentExecutable() return.  Kept free of Apple's headers so that the rules run under the
// tests on any system; process_darwin.cpp only makes the calls.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ovra::platform::internal {

// The size of the BSD process-information record (struct proc_bsdinfo) that proc_pidinfo
// with PROC_PIDTBSDINFO fills: any other count means the call failed or was cut short.
inline constexpr int kBsdInfoRecordBytes = 136;

// proc_pidpath's buffer size, PROC_PIDPATHINFO_MAXSIZE (4 × MAXPATHLEN).
inline constexpr std::size_t kPidPathBufferBytes = 4096;

// The parent process from proc_pidinfo's answer: `returned` is its byte count and
// `recordParent` the record's pbi_ppid.  Empty unless the whole record came back and the
// parent fits a pid_t.
[[nodiscard]] std::optional<pid_t> parentFromBsdInfo(int returned, std::uint32_t recordParent);

// The executable path from proc_pidpath's answer: `count` is its return value (below 1 on
// failure) and `buffer` the bytes it was given, the path ending at the first NUL.  Empty on
// failure or an empty path.
[[nodiscard]] std::optional<std::string> pathFromPidPath(int count, std::string_view buffer);

// _NSGetExecutablePath's calling convention: fills `buffer` (`*size` bytes) and returns 0, or
// returns -1 and sets `*size` to the size it needs.
using ExecutablePathQuery = std::function<int(char* buffer, std::uint32_t* size)>;

// The executable path that `query` gives, asking again with a larger buffer while it says the
// buffer is too small, at most up to kMaxExecutablePathBytes.  Empty when it fails or gives an
// empty path.
[[nodiscard]] std::optional<std::string> executablePathFromQuery(const ExecutablePathQuery& query);

// dyld gives the path the program was started by, which the kernel bounds far below this; a
// query that asks for more is not to be believed.
inline constexpr std::uint32_t kMaxExecutablePathBytes = 64 * 1024;

}  // namespace ovra::platform::internal

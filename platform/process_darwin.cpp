/*
 * Answers ProcessTable and the processor count on macOS. Each call goes to libproc or dyld, and
 * the raw answer goes to the internal helpers, which judge whether it is whole. The static_asserts
 * tie the helpers' constants to Apple's definitions. One function-local table serves every caller.
 * usableProcessors first consults a test override held in an atomic pointer.
 */
#include <libproc.h>
#include <mach-o/dyld.h>
#include <sys/proc_info.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include "platform/internal/darwin_process_answers.h"
#include "platform/process.h"

namespace ovra::platform {

namespace {

// If the record size or the path buffer size ever differs, the build fails instead of the helpers
// misjudging answers.
static_assert(sizeof(proc_bsdinfo) == internal::kBsdInfoRecordBytes);
static_assert(PROC_PIDPATHINFO_MAXSIZE == internal::kPidPathBufferBytes);

class DarwinProcessTable final : public ProcessTable {
 public:
  [[nodiscard]] pid_t parentOfSelf() const override { return ::getppid(); }

  [[nodiscard]] std::optional<std::string> executablePath(pid_t pid) const override {
    // Non-positive pids are refused before the kernel is asked.
    if (pid <= 0) return std::nullopt;
    // Zero-filled, so the bytes after the path read as NUL.
    std::array<char, internal::kPidPathBufferBytes> buffer{};
    const int count = ::proc_pidpath(pid, buffer.data(), static_cast<std::uint32_t>(buffer.size()));
    // The whole buffer is passed; the helper relies on `count` and the first NUL.
    return internal::pathFromPidPath(count, std::string_view(buffer.data(), buffer.size()));
  }

  [[nodiscard]] std::optional<pid_t> parentOf(pid_t pid) const override {
    if (pid <= 0) return std::nullopt;
    proc_bsdinfo info{};
    // The helper compares `returned` with the full record size, so a short or failed answer yields
    // empty whatever pbi_ppid holds.
    const int returned = ::proc_pidinfo(pid, PROC_PIDTBSDINFO, 0, &info, static_cast<int>(sizeof(info)));
    return internal::parentFromBsdInfo(returned, info.pbi_ppid);
  }
};

}  // namespace

const ProcessTable& systemProcessTable() {
  // Built once, on the first call.
  static const DarwinProcessTable table;
  return table;
}

std::optional<std::filesystem::path> currentExecutable() {
  const auto path = internal::executablePathFromQuery(
      [](char* buffer, std::uint32_t* size) { return ::_NSGetExecutablePath(buffer, size); });
  if (!path) return std::nullopt;
  // dyld reports the path the program was started by, which may run through symbolic links.
  std::error_code error;
  // canonical resolves the links and fails for a path that no longer exists; any error gives
  // empty.
  std::filesystem::path resolved = std::filesystem::canonical(*path, error);
  if (error) return std::nullopt;
  return resolved;
}

namespace {
// Points at a count owned by the caller, which must outlive its use until reset to nullptr, as
// ScopedUsableProcessors does.
std::atomic<const std::size_t*> usableProcessorsOverride{nullptr};
}  // namespace

// macOS binds no thread to a processor: every processor of the machine may run this process.
std::size_t usableProcessors() {
  // The acquire load pairs with the release store in the setter, so the count written before the
  // store is seen.
  if (const std::size_t* count = usableProcessorsOverride.load(std::memory_order_acquire)) return *count;
  // hardware_concurrency may return 0 when it cannot tell; the max keeps the result at least 1.
  return std::max(1U, std::thread::hardware_concurrency());
}

void setUsableProcessorsForTesting(const std::size_t* count) {
  usableProcessorsOverride.store(count, std::memory_order_release);
}

}  // namespace ovra::platform

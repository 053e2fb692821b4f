/*
 * Answers ProcessTable and the processor count on Linux from /proc and the scheduler.
 * executablePath reads /proc/PID/exe, and parentOf reads /proc/PID/stat through the real file
 * system; both go through the proc_stat helpers. usableProcessors counts this process's affinity
 * mask, after a test override held in an atomic pointer. It falls back to the machine's count.
 */
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>

#include "platform/file_system.h"
#include "platform/internal/proc_stat.h"
#include "platform/process.h"

namespace ovra::platform {

namespace {

// A stat line is a few hundred bytes; the name in it is at most 64.
constexpr std::uint64_t kMaxStatBytes = 4096;

// For example, procEntry(42, "stat") gives /proc/42/stat.
std::filesystem::path procEntry(pid_t pid, const char* name) {
  return std::filesystem::path("/proc") / std::to_string(pid) / name;
}

class LinuxProcessTable final : public ProcessTable {
 public:
  [[nodiscard]] pid_t parentOfSelf() const override { return ::getppid(); }

  [[nodiscard]] std::optional<std::string> executablePath(pid_t pid) const override {
    // Non-positive pids are refused before a path is built from them.
    if (pid <= 0) return std::nullopt;
    return internal::executableLinkTarget(procEntry(pid, "exe"));
  }

  [[nodiscard]] std::optional<pid_t> parentOf(pid_t pid) const override {
    if (pid <= 0) return std::nullopt;
    // Read directly: /proc reports a size of zero, and this must not go through a test's
    // substitute file system.
    const auto text = systemFileSystem().readFile(procEntry(pid, "stat"), kMaxStatBytes);
    if (!text) return std::nullopt;
    // A missing or unreadable stat file has already given empty above.
    return internal::parentFromStat(*text);
  }
};

}  // namespace

const ProcessTable& systemProcessTable() {
  // Built once, on the first call.
  static const LinuxProcessTable table;
  return table;
}

std::optional<std::filesystem::path> currentExecutable() {
  // The marker removal applies here too, so an executable replaced while running still yields its
  // path.
  const auto target = internal::executableLinkTarget("/proc/self/exe");
  if (!target) return std::nullopt;
  return std::filesystem::path(*target);
}

namespace {
// Holds a count owned by the caller, which must stay alive until the pointer is reset to nullptr.
std::atomic<const std::size_t*> usableProcessorsOverride{nullptr};
}  // namespace

std::size_t usableProcessors() {
  // The acquire load pairs with the setter's release store.
  if (const std::size_t* count = usableProcessorsOverride.load(std::memory_order_acquire)) return *count;
  cpu_set_t set;
  CPU_ZERO(&set);
  // Pid 0 asks about the calling thread. A failed call, or a mask with no processors, falls
  // through to the machine's count.
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
    return static_cast<std::size_t>(CPU_COUNT(&set));
  }
  // The max keeps the result at least 1 when hardware_concurrency reports 0.
  return std::max(1U, std::thread::hardware_concurrency());
}

void setUsableProcessorsForTesting(const std::size_t* count) {
  usableProcessorsOverride.store(count, std::memory_order_release);
}

}  // namespace ovra::platform

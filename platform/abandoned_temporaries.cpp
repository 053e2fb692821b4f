#include "platform/abandoned_temporaries.h"

#include <exception>

#include "platform/file_system.h"
#include "platform/internal/atomic_replace.h"

namespace ovra::platform {

std::size_t removeAbandonedTemporaries(const std::filesystem::path& directory,
                                       bool (*isOwnTarget)(std::string_view targetName)) {
  auto& files = fileSystem();
  const auto entries = files.listDirectory(directory);
  if (!entries) return 0;
  const Date now = platform::now();
  std::size_t removed = 0;
  for (const std::string& entry : *entries) {
    const auto target = internal::temporaryFileTarget(entry);
    if (!target || !isOwnTarget(*target)) continue;
    const std::filesystem::path path = directory / entry;
    const auto modified = files.modificationDate(path);
    // Negated so that an age that is not a number keeps the file.
    if (!modified || !(now - *modified >= kAbandonedTemporaryAge)) continue;
    try {
      files.removeFile(path);
      ++removed;
    } catch (const std::exception&) {
      // Gone already (its writer renamed it, or another sweep removed it), or not ours to
      // remove: either way nothing to do now.
    }
  }
  return removed;
}

bool SweepSchedule::due() {
  const Date now = platform::now();
  Date next = next_.load(std::memory_order_relaxed);
  while (now >= next) {
    if (next_.compare_exchange_weak(next, now + kAbandonedTemporaryAge, std::memory_order_relaxed)) return true;
  }
  return false;
}

}  // namespace ovra::platform

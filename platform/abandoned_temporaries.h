#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <limits>
#include <string_view>

#include "platform/clock.h"
#include "platform/export.h"

namespace ovra::platform {

// A writer killed between creating its temporary file and renaming it over the target leaves
// the temporary behind, and nothing else ever removes it.  A live writer holds its temporary
// for the few milliseconds one write of at most a few MiB takes; one not modified for this long
// (seconds) belongs to a writer that is gone, or to one so stalled that the record it carries
// (a profile report keeps for 120 seconds, a state for 6) would be stale on arrival anyway.
inline constexpr double kAbandonedTemporaryAge = 15 * 60;

// Removes from `directory` the temporary files of atomic replacement (FileSystem::
// replaceAtomically) whose target name satisfies `isOwnTarget` and whose modification date is
// at least kAbandonedTemporaryAge before platform::now().  Never touches any other entry, so
// never a mailbox file itself.  Returns how many were removed; what cannot be listed, dated or
// removed is left as it is (a later sweep tries again).
OVRA_EXPORT std::size_t removeAbandonedTemporaries(const std::filesystem::path& directory,
                                                   bool (*isOwnTarget)(std::string_view targetName));

// Spaces out the sweeps of one writer: listing the directory on every write would cost the
// hot path, while a killed writer's leftover needs clearing only once it is old.  The first
// due() answers true, later ones again only once kAbandonedTemporaryAge has passed since the
// last true (by platform::now()).  Safe to call from any thread: exactly one caller wins.
class OVRA_EXPORT SweepSchedule {
 public:
  [[nodiscard]] bool due();

 private:
  std::atomic<Date> next_{-std::numeric_limits<Date>::infinity()};
};

}  // namespace ovra::platform

#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "platform/clock.h"

namespace ovra::testing {

// Sets the modification date of `path` (not following a symbolic link), in the clock's
// reference seconds, so that age decisions can be tested against a platform::ManualClock.
inline void setModificationDate(const std::filesystem::path& path, platform::Date date) {
  const double unix = date + platform::kUnixToReferenceDate;
  const double seconds = std::floor(unix);
  const timespec times[2] = {{static_cast<time_t>(seconds), static_cast<long>((unix - seconds) * 1e9)},
                             {static_cast<time_t>(seconds), static_cast<long>((unix - seconds) * 1e9)}};
  if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    throw std::system_error(errno, std::generic_category(), "utimensat");
  }
}

}  // namespace ovra::testing

#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>

namespace ovra::platform {

// An entry on the way to a path that someone other than the user could replace or change, so
// that what the path leads to would be theirs to choose.
struct UntrustedEntry {
  enum class Reason {
    ownedByAnotherUser,  // its owner is neither the user nor root
    writableByOthers,    // its group or everyone may write it
    cannotInspect,       // the system would not say (`error`), so it cannot be trusted either
  };
  std::filesystem::path path;  // the entry as found, symbolic links on the way resolved
  Reason reason = Reason::cannotInspect;
  uid_t owner = 0;
  mode_t mode = 0;  // type and permission bits
  int error = 0;    // errno, for cannotInspect
};

// The first entry that another user could swap on the way to `path`, checked the way careful
// programs check their own folders before they trust them: `top` (the user's home) first, then
// every folder below it and the entry `path` names, in that order, each of them owned by the
// process's effective user or by root and writable by neither group nor others.  The folders
// above `top` are trusted as they are.  Symbolic links are followed wherever they lead, and
// where one leads out of `top`, its target is checked from the root down (past the folders
// above `top`).  A sticky folder writable by everyone is untrusted too: nobody could rename what
// is there, but anybody could put in place what is not there yet.  The walk ends quietly where
// an entry does not exist, or
// at a file halfway: nothing past it can be used.  Absent when nothing on the way is untrusted.
// `path` must be absolute (a relative one is untrusted with EINVAL).  Reads the file system
// directly, never through the FileSystem seam: this is the question of who owns what.
[[nodiscard]] std::optional<UntrustedEntry> untrustedEntryOnPath(const std::filesystem::path& top,
                                                                 const std::filesystem::path& path);

}  // namespace ovra::platform

/*
 * Turns the first untrusted entry on the way from the home directory to a location into two texts:
 * what is wrong with it, and what would set it right. untrustedLocation asks the platform for that
 * entry and words the problem by its reason. It then hands the entry to fixFor with the home
 * resolved through links, so that fixFor can tell entries inside the home from ones reached
 * through a symbolic link. Every path in either text goes through shownPath.
 */
#include <unistd.h>

#include <cstdio>
#include <string>
#include <system_error>

#include "platform/home.h"
#include "platform/trusted_path.h"
#include "setup/browser_extension_setup.h"
#include "setup/internal/shown_path.h"

namespace ovra {
namespace {

using Reason = platform::UntrustedEntry::Reason;
using setup::shownPath;

// Keeps only the permission bits as four octal digits: a mode of 0100775 prints as "0775".
std::string octal(mode_t mode) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "%04o", static_cast<unsigned>(mode & 07777));
  return buffer;
}

// Whether `entry` is `folder` or lies below it; both without links.
bool isWithin(const std::filesystem::path& entry, const std::filesystem::path& folder) {
  const auto relative = entry.lexically_relative(folder);
  // An empty result means no relative path could be formed. A leading ".." means entry climbs out
  // of folder. Equal paths give ".", which counts as within.
  return !relative.empty() && *relative.begin() != "..";
}

std::string fixFor(const platform::UntrustedEntry& found, const std::filesystem::path& location,
                   const std::filesystem::path& home) {
  const std::string entry = shownPath(found.path);
  const std::string user = std::to_string(found.owner);
  // Outside the home only a symbolic link can have led there; the link, not the folder it
  // leads to, is the user's to change.
  if (!isWithin(found.path, home)) {
    return "keep " + shownPath(location) + " in folders of your own: replace the symbolic link that leads into " +
           entry;
  }
  switch (found.reason) {
    case Reason::ownedByAnotherUser:
      // Running as another user than the home's owner (a root shell with someone's HOME): the
      // home is right, the user is not.
      if (found.path == home) return "run this as the user who owns " + entry + " (user id " + user + ")";
      return "check what that user left in " + entry + ", then run: sudo chown -R \"$(id -un)\" " + entry;
    case Reason::writableByOthers:
      // A root-owned entry can only be changed through sudo, unless the process already runs as
      // root.
      return std::string(found.owner == 0 && ::geteuid() != 0 ? "run: sudo chmod go-w " : "run: chmod go-w ") + entry;
    case Reason::cannotInspect: break;
  }
  return "make " + entry + " readable to you, or remove it";
}

}  // namespace

std::optional<BrowserExtensionSetup::UntrustedLocation> BrowserExtensionSetup::untrustedLocation(
    const std::filesystem::path& location) {
  const auto home = platform::processHomeDirectory();
  if (!home) return std::nullopt;
  const auto found = platform::untrustedEntryOnPath(*home, location);
  if (!found) return std::nullopt;

  std::error_code error;
  auto resolvedHome = std::filesystem::canonical(*home, error);
  // When the home cannot be resolved, its path as given is used for the within test in fixFor.
  if (error) resolvedHome = *home;
  const std::string entry = shownPath(found->path);
  // When the entry is a folder above the location, the risk is a swap of the location rather than
  // a change of the entry.
  const std::string allows = found->path == location
                                 ? "who could change it"
                                 : "who could put something of their own in place of " + shownPath(location);
  std::string problem;
  switch (found->reason) {
    case Reason::ownedByAnotherUser:
      problem = entry + " belongs to another user (user id " + std::to_string(found->owner) + "), " + allows;
      break;
    case Reason::writableByOthers:
      problem = entry + " may be written by other users (mode " + octal(found->mode) + "), " + allows;
      break;
    case Reason::cannotInspect:
      problem = "whether another user could swap " + shownPath(location) + " cannot be told: " + entry + ": " +
                std::generic_category().message(found->error);
      break;
  }
  return UntrustedLocation{found->path, std::move(problem), fixFor(*found, location, resolvedHome)};
}

}  // namespace ovra
